// The web app manifest of the browser form: what a tablet browser needs to install the front end as an app.
// The member order is kept as written here; the build serialises this object unchanged.
export const webAppManifest = {
  name: '澄穗 学员端',
  short_name: '澄穗课堂',
  description: '澄穗 AI 互动讲解学员端',
  start_url: './',
  display: 'standalone',
  background_color: '#eaf3f7',
  // The installed app's frame colour; the entry page's own theme colour (#f57c00) is a different one on purpose.
  theme_color: '#071b2a',
  lang: 'en',
  scope: '/',
  orientation: 'any',
  // The picture is 1024 × 1024, but it is declared at the size launchers ask for.
  icons: [{ src: 'pwa-icon-256.png', sizes: '256x256', type: 'image/png', purpose: 'any maskable' }],
} as const;

export const MANIFEST_FILE = 'manifest.webmanifest';
