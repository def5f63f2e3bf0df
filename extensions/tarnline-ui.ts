// tarnline-managed-pi-ui-extension:v1
// Placeholder until the compact tool display extension lands.
export {};
