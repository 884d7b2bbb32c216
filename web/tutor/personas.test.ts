import { expect, it } from 'vitest';
import {
  DEFAULT_PERSONA,
  mascotAltText,
  personaFromCloud,
  personaOptions,
  personaPortrait,
  personaTooltip,
  voiceProfileFor,
  voiceProfiles,
} from './personas';

it('offers the classmate first, then the teacher', () => {
  expect(DEFAULT_PERSONA).toBe('小穗');
  expect(personaOptions.map((o) => [o.value, o.label])).toEqual([
    ['小穗', '小穗同学'],
    ['小澄', '小澄老师'],
  ]);
  expect(personaTooltip(personaOptions[1])).toBe('小澄老师：负责教学、讲解和循序引导');
  expect(mascotAltText('小澄')).toBe('澄穗 AI 小澄');
});

it.each<[unknown, string]>([
  ['xiaocheng', '小澄'],
  ['xiaoruo', '小澄'],
  ['xiaosui', '小穗'],
  ['XIAOCHENG', '小穗'],
  ['', '小穗'],
  [null, '小穗'],
  [undefined, '小穗'],
])('the cloud persona %j is %s', (name, key) => {
  expect(personaFromCloud(name)).toBe(key);
});

it.each<[string | undefined, string, string]>([
  ['小穗', '/brand/persona-xiaosui.png', voiceProfiles['小穗'].instruction],
  ['小澄', '/brand/persona-xiaocheng.png', voiceProfiles['小澄'].instruction],
  ['老师', '/brand/persona-xiaosui.png', voiceProfiles['小穗'].instruction],
  [undefined, '/brand/persona-xiaosui.png', voiceProfiles['小穗'].instruction],
])('%s shows %s and speaks with its own instruction', (persona, portrait, instruction) => {
  expect(personaPortrait(persona)).toBe(portrait);
  expect(voiceProfileFor(persona).instruction).toBe(instruction);
});

it('gives the two voices different instructions', () => {
  expect(voiceProfiles['小穗'].instruction).toMatch(/^用儿童感更强的语气说话/);
  expect(voiceProfiles['小澄'].instruction).toMatch(/^以温和、自然、亲切的成年女性老师语气表达/);
});

it('points at portraits that are packaged', async () => {
  const fs = await import('node:fs');
  const path = await import('node:path');
  for (const option of personaOptions) {
    const file = path.resolve(import.meta.dirname, '../..', personaPortrait(option.value).replace(/^\//, ''));
    expect(fs.existsSync(file), file).toBe(true);
  }
});
