// The stage: wheel zoom about the pointer, and overlay upkeep on scroll and resize.
const WHEEL_STEP = 1.1;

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
  if (typeof ResizeObserver === 'function') new ResizeObserver(() => app.updateOverlay()).observe(stage);
}

export function installPanelCollapse() {
  for (const toggle of document.querySelectorAll('.panel-toggle')) {
    toggle.addEventListener('click', () => toggle.closest('.collapsible').classList.toggle('collapsed'));
  }
}
