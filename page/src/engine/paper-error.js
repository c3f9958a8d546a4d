// The start-up failure of the chalk paper texture. Kept apart from paper.js, which needs
// the native core at load time, so start-up code can describe a failure to load it.

const PREFIX = 'The paper texture could not be loaded from the native core';

// Raised when the paper texture cannot be had; the page shows its message instead of a blank window.
export class PaperTextureError extends Error {
  constructor(detail, cause) {
    super(`${PREFIX}: ${detail}`);
    this.name = 'PaperTextureError';
    if (cause) this.cause = cause;
  }
}

// The text shown to the user when start-up failed for want of the native core or its texture.
export function paperErrorMessage(error) {
  if (error instanceof PaperTextureError) return `${error.message}. Ossel Paint cannot start.`;
  const detail = error && error.message ? error.message : String(error);
  return `${PREFIX}: ${detail}. Ossel Paint cannot start.`;
}
