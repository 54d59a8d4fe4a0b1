import type { Settings } from '../lib/types';

export interface SaverEvents {
  /** The back end's answer to the newest change, once no later change waits. */
  onSaved: (stored: Settings) => void;
  onFailed: (failure: unknown) => void;
}

/**
 * Sends settings one save at a time. A change made while a save is under way
 * waits, and only the newest of those waiting is sent next, so the stored
 * settings end on the last change whatever order answers would come back in.
 * An answer that a later change has overtaken is not shown: it would pull the
 * screen back to an older value for a moment.
 */
export class SettingsSaver {
  private inFlight = false;
  private waiting: Settings | null = null;

  constructor(
    private readonly send: (settings: Settings) => Promise<Settings>,
    private readonly events: SaverEvents,
  ) {}

  save(next: Settings): void {
    this.waiting = next;
    if (!this.inFlight) void this.drain();
  }

  get busy(): boolean {
    return this.inFlight;
  }

  private async drain(): Promise<void> {
    this.inFlight = true;
    while (this.waiting) {
      const body = this.waiting;
      this.waiting = null;
      try {
        const stored = await this.send(body);
        if (!this.waiting) this.events.onSaved(stored);
      } catch (failure) {
        this.events.onFailed(failure);
      }
    }
    this.inFlight = false;
  }
}
