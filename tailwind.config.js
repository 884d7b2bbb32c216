/** @type {import('tailwindcss').Config} */
export default {
  content: ['./web/**/*.{html,ts,tsx}'],
  theme: {
    extend: {
      colors: {
        brand: {
          50: '#e8fbff',
          100: '#c8f6ff',
          200: '#8cecff',
          300: '#4de3f7',
          400: '#22cfdf',
          500: '#0eb4c6',
          600: '#078da3',
          700: '#087184',
        },
        sun: { 400: '#ffcc80', 500: '#ffb74d', 600: '#ffa726' },
        mint: { 50: '#e0f2f1', 300: '#80cbc4', 400: '#4db6ac', 500: '#26a69a' },
        coral: { 50: '#ffebee', 400: '#e57373', 500: '#ef5350', 600: '#e53935', 700: '#c62828' },
        ink: { 700: '#334b5f', 800: '#14283a', 900: '#071521' },
      },
      fontFamily: {
        sans: ['Inter', '"PingFang SC"', '"Microsoft YaHei"', '"Segoe UI"', 'sans-serif'],
      },
    },
  },
  plugins: [],
};
