// The stage: wheel zoom about the pointer, and overlay upkeep on scroll and resize.
import { STAGE_MARGIN } from '../app/view-math.js';

const WHEEL_STEP = 1.1;

// Whether the whole document, with its margin, fits the stage at the current zoom.
export function documentFits(docW, docH, zoom, clientW, clientH) {
  const w = Math.max(1, Math.round(docW * zoom));
  const h = Math.max(1, Math.round(docH * zoom));
  return w + 2 * STAGE_MARGIN <= clientW && h + 2 * STAGE_MARGIN <= clientH;
}

// The stage content keeps the size of the stage it was laid out for. When the stage changes
// size (window, options strip), a document that fits is laid out again, centred, so the stage
// never scrolls with the whole document in view; a larger one keeps its scroll position.
function onStageResize(app) {
  const stage = app.stage;
  const { width, height } = app.compositor;
  if (documentFits(width, height, app.getZoom(), stage.clientWidth, stage.clientHeight)) app.setZoom(app.getZoom());
  else app.updateOverlay();
}

export function installStageListeners(app) {
  const stage = app.stage;
  stage.addEventListener(
    'wheel',
    (event) => {
      // A purely horizontal wheel scrolls the stage as usual.
      if (event.deltaY === 0) return;
      event.preventDefault();
      const zoom = app.getZoom();
      app.setZoom(event.deltaY < 0 ? zoom * WHEEL_STEP : zoom / WHEEL_STEP, event);
    },
    { passive: false },
  );
  stage.addEventListener('scroll', () => app.updateOverlay());
  if (typeof ResizeObserver === 'function') new ResizeObserver(() => onStageResize(app)).observe(stage);
}

export function installPanelCollapse() {
  for (const toggle of document.querySelectorAll('.panel-toggle')) {
    toggle.addEventListener('click', () => toggle.closest('.collapsible').classList.toggle('collapsed'));
  }
}
