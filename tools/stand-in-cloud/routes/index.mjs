// Every area of the cloud interface registers its routes here.
export function registerRoutes(api) {
  // route modules are added as their areas land
}
