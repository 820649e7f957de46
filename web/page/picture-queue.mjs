// Pictures between their scan-out and their time: copies of each refresh's screen and
// colour table in a ring of fixed slots, oldest first.
const PictureSlots = 64;  // 0.9 s of refreshes

export class PictureQueue {
  constructor() {
    this.slots = Array.from({ length: PictureSlots }, () => ({
      number: 0, cycle: 0, screen: new Uint8Array(64000), palette: new Uint8Array(768),
      screenCrc: 0, paletteCrc: 0, changed: false,
    }));
    this.head = 0;  // oldest waiting
    this.count = 0;
    this.previousCrcs = null;
  }

  // Keeps a copy of the picture, and says whether the oldest had to go to make room (it
  // was never due in time).
  push(number, cycle, screen, palette, screenCrc, paletteCrc) {
    let dropped = false;
    if (this.count === PictureSlots) {
      this.head = (this.head + 1) % PictureSlots;
      this.count--;
      dropped = true;
    }
    const slot = this.slots[(this.head + this.count) % PictureSlots];
    this.count++;
    slot.number = number;
    slot.cycle = cycle;
    slot.screen.set(screen);
    slot.palette.set(palette);
    slot.screenCrc = screenCrc;
    slot.paletteCrc = paletteCrc;
    const p = this.previousCrcs;
    slot.changed = !p || p[0] !== screenCrc || p[1] !== paletteCrc;
    this.previousCrcs = [screenCrc, paletteCrc];
    return { changed: slot.changed, dropped };
  }

  oldest() { return this.count > 0 ? this.slots[this.head] : null; }

  // The oldest leaves the queue; its slot is good until the next push.
  take() {
    const slot = this.slots[this.head];
    this.head = (this.head + 1) % PictureSlots;
    this.count--;
    return slot;
  }
}
