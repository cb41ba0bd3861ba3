// The camera: choose one, ask for permission, take a photo, show it and keep it in the
// open sketch's folder.
import { errorText, type Bridge } from '../bridge';
import { parseCams, photoFileName, type CameraRef } from '../camera';
import { T } from '../texts';
import { h, icon } from './dom';

export interface CameraEvents {
  /** The open sketch's folder, or null. */
  sketch(): string | null;
  say(text: string, kind?: 'info' | 'error'): void;
}

export class CameraPanel {
  readonly el: HTMLElement;
  private select: HTMLSelectElement;
  private authLine: HTMLElement;
  private prefs: HTMLButtonElement;
  private shoot: HTMLButtonElement;
  private save: HTMLButtonElement;
  private canvas: HTMLCanvasElement;
  private cams: CameraRef[] = [];
  private auth = 0;
  private jpeg = '';
  /** Where the last photo was saved ("" before). */
  saved = '';
  /** The size of the photo shown, or null. */
  shown: { width: number; height: number } | null = null;

  constructor(private bridge: Bridge, private events: CameraEvents) {
    this.select = h('select', { 'aria-label': T.cameraList });
    this.authLine = h('p.camstate', { role: 'status' });
    this.prefs = h('button.small.secondary', { type: 'button', 'aria-label': T.openPrefs, hidden: true,
      onclick: () => this.bridge.fire('openPrefs') }, T.openPrefs);
    this.shoot = h('button.primary', { type: 'button', 'aria-label': T.takePhoto, onclick: () => void this.take() },
      icon('camera', 16), T.takePhoto);
    this.save = h('button.secondary', { type: 'button', 'aria-label': T.savePhoto, disabled: true,
      onclick: () => void this.keep() }, icon('save', 16), T.savePhoto);
    this.canvas = h('canvas', { role: 'img', 'aria-label': T.photo, hidden: true });
    this.el = h('div.camera', null,
      h('div.panelhead', null, h('h2', null, T.camera), h('span.grow'),
        h('button.iconbtn', { type: 'button', 'aria-label': T.refreshCameras, title: T.refreshCameras,
          onclick: () => void this.refresh() }, icon('refresh', 15))),
      h('div.camrow', null, this.select),
      this.authLine,
      h('div.camrow', null,
        h('button.small.secondary', { type: 'button', 'aria-label': T.camAsk, onclick: () => void this.ask() }, T.camAsk),
        this.prefs),
      h('div.camrow', null, this.shoot, this.save),
      this.canvas);
    this.render();
  }

  async refresh(): Promise<void> {
    const r = await this.bridge.call('cams');
    const { cams, auth } = parseCams(r);
    this.cams = cams;
    this.auth = auth;
    this.render();
  }

  private render(): void {
    const chosen = this.select.value;
    this.select.replaceChildren(...(this.cams.length
      ? this.cams.map((c) => h('option', { value: c.id, selected: c.id === chosen }, c.kind ? `${c.name} · ${c.kind}` : c.name))
      : [h('option', { value: '' }, T.noCameras)]));
    this.authLine.textContent = T.camAuth[this.auth] ?? T.camAuth[0];
    this.prefs.hidden = this.auth !== 2;
    this.shoot.disabled = !this.cams.length;
  }

  private async ask(): Promise<void> {
    const r = await this.bridge.call('camAsk');
    await this.refresh();
    if (r.ok !== true) {
      this.authLine.textContent = T.camDenied;
      this.prefs.hidden = false;
    }
  }

  private async take(): Promise<void> {
    this.shoot.disabled = true;
    this.authLine.textContent = T.takingPhoto;
    try {
      const r = await this.bridge.call('shot', this.select.value ? { cam: this.select.value } : {});
      if (!r.ok || typeof r.jpg_b64 !== 'string') {
        this.events.say(T.photoFailed(errorText(r)), 'error');
        return;
      }
      this.jpeg = r.jpg_b64;
      await this.draw(r.jpg_b64);
      this.save.disabled = false;
    } finally {
      this.render();
    }
  }

  // The page's policy allows images from its own origin only, so the photo is decoded here
  // and drawn, not given to an <img> as a data: address.
  private async draw(b64: string): Promise<void> {
    const bin = atob(b64);
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }));
    this.canvas.width = bitmap.width;
    this.canvas.height = bitmap.height;
    this.canvas.getContext('2d')!.drawImage(bitmap, 0, 0);
    bitmap.close();
    this.canvas.hidden = false;
    this.shown = { width: this.canvas.width, height: this.canvas.height };
  }

  private async keep(): Promise<void> {
    const sketch = this.events.sketch();
    if (!sketch) {
      this.events.say(T.needSketch, 'error');
      return;
    }
    const path = `${sketch}/${photoFileName(new Date())}`;
    const r = await this.bridge.call('write', { path, text: this.jpeg, base64: true });
    if (!r.ok) {
      this.events.say(T.saveFailed(path, errorText(r)), 'error');
      return;
    }
    this.saved = path;
    this.events.say(T.photoSaved(path));
  }
}
