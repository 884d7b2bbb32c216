import type { Page } from '@playwright/test';
import { expect, PUPIL, test } from './fixtures';

// Another demo account of the stand-in cloud (tools/stand-in-cloud/fixtures/accounts.json).
const TEACHER = { account: 'teacher', password: '123456' };

// After sign-in "/classroom" opens the lesson that is in class (the demo's 分数的初步认识, 5 minutes in).
async function expectClassroom(page: Page) {
  await expect(page).toHaveURL(/#\/classroom$/);
  await expect(page.getByTestId('student-chip')).toHaveText(`${PUPIL.nickname}（一星级）`);
  await expect(page.getByTestId('classroom-lesson')).toBeVisible();
  await expect(page.getByTestId('time-chip')).toHaveText(/^ 剩余 (3\d|40):\d\d$/);
  await expect(page.getByTestId('countdown-banner')).toHaveCount(0);
}

const sessionKeys = (page: Page) =>
  page.evaluate(() => ({
    token: sessionStorage.getItem('qz_student_access_token'),
    profile: sessionStorage.getItem('qz_student_profile'),
  }));

test('a pupil signs in, keeps the session over a reload and in a new tab, and signs out', async ({
  page,
  context,
  cloud,
  signIn,
}) => {
  await signIn(page);
  await expectClassroom(page);
  const stored = await sessionKeys(page);
  expect(stored.token).toBeTruthy();
  expect(JSON.parse(stored.profile!)).toEqual({
    student_id: 'stu-1001',
    login_name: 'demo',
    nickname: '小明',
    grade: '三年级',
  });

  await page.reload();
  await expectClassroom(page);

  // A new tab has no session storage of its own: it restores through the refresh cookie. The lesson itself stays
  // with the first tab, which has it open.
  const tab = await context.newPage();
  await tab.goto('/#/classroom');
  await expect(tab).toHaveURL(/#\/classroom$/);
  await expect(tab.getByTestId('student-chip')).toHaveText(`${PUPIL.nickname}（一星级）`);
  await expect(tab.getByTestId('classroom-elsewhere')).toContainText('本节课已在其他窗口打开');
  await tab.close();

  await page.getByRole('button', { name: '退出登录' }).click();
  await expect(page).toHaveURL(/#\/login$/);
  await expect(page.getByRole('button', { name: '进入课堂' })).toBeVisible();
  expect(await sessionKeys(page)).toEqual({ token: null, profile: null });
  const logout = (await cloud.requests()).filter((r) => r.path === '/api/auth/logout');
  expect(logout).toHaveLength(1);

  // The cookie session ended with the sign-out: the classroom stays behind the Login page.
  await page.goto('/#/classroom');
  await page.reload();
  await expect(page).toHaveURL(/#\/login$/);
});

test('a wrong password shows the cloud text with its kind and keeps the entries', async ({ page, signIn }) => {
  await signIn(page, { account: PUPIL.account, password: 'wrong' });
  await expect(page.getByRole('alert')).toHaveText('Error: 账号或密码错误');
  await expect(page).toHaveURL(/#\/login$/);
  await expect(page.getByPlaceholder('手机号')).toHaveValue(PUPIL.account);
  await expect(page.getByRole('button', { name: '进入课堂' })).toBeEnabled();
});

test('a teacher account is refused and nothing is stored', async ({ page, signIn }) => {
  await signIn(page, TEACHER);
  await expect(page.getByRole('alert')).toHaveText('Error: 该账号不是学员账号，不能进入学员端。');
  await expect(page).toHaveURL(/#\/login$/);
  expect(await sessionKeys(page)).toEqual({ token: null, profile: null });
});

test('blanks only are refused before any request', async ({ page, cloud, signIn }) => {
  await signIn(page, { account: '   ', password: PUPIL.password });
  await expect(page.getByRole('alert')).toHaveText('请输入学员账号和密码');
  const requests = await cloud.requests();
  expect(requests.filter((r) => r.path === '/api/auth/login')).toHaveLength(0);
});

test('signed out, a deep classroom link lands on the Login page', async ({ page }) => {
  await page.goto('/#/classroom/course-1001');
  await expect(page).toHaveURL(/#\/login$/);
});

test('the Login logo floats smoothly in the browser, and not at all for a pupil who asks for less motion', async ({
  page,
}) => {
  const cases = [
    ['no-preference', 'float-soft', 'ease-in-out'],
    ['reduce', 'none', 'ease'],
  ] as const;
  for (const [reducedMotion, animation, timing] of cases) {
    await page.emulateMedia({ reducedMotion });
    await page.goto('/');
    const logo = page.locator('.animate-float-soft');
    await expect(logo).toBeVisible();
    const seen = await logo.evaluate((el) => {
      const style = getComputedStyle(el);
      return {
        marked: document.documentElement.classList.contains('qz-no-compositing'),
        animation: style.animationName,
        timing: style.animationTimingFunction,
      };
    });
    expect(seen, reducedMotion).toEqual({ marked: false, animation, timing });
  }
});
