// The display version shown in the version badge and the About dialog.
export const displayVersion = '1.0.2';
export const revision = 35;
export const versionLabel = `${displayVersion} (${revision})`;
