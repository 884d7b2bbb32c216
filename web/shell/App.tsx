// Placeholder root until the router and sign-in gate take its place; the entry imports the default export.
export function App() {
  return <div className="qz-app-shell flex h-screen w-screen flex-col" />;
}

export default App;
