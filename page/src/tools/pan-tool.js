// Pan: drags the stage's scroll position in viewport pixels, whatever the zoom.
export class PanTool {
  constructor(app, manager) {
    this.app = app;
    this.manager = manager;
    this.startClient = null;
    this.startScroll = null;
  }

  onDown(p, e) {
    const stage = this.app.stage;
    this.startClient = { x: e.clientX, y: e.clientY };
    this.startScroll = { left: stage.scrollLeft, top: stage.scrollTop };
    this.app.setPanCursor?.(true);
  }

  onMove(p, e, pressed) {
    if (!pressed || !this.startClient) return;
    const stage = this.app.stage;
    stage.scrollLeft = this.startScroll.left - (e.clientX - this.startClient.x);
    stage.scrollTop = this.startScroll.top - (e.clientY - this.startClient.y);
  }

  onUp() {
    this.startClient = null;
    this.startScroll = null;
    this.app.setPanCursor?.(false);
  }

  abortGesture() {
    this.onUp();
  }
}
