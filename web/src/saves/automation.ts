// The three upload triggers for the member who is signed in: after a game
// ends, at an interval while one runs, and once per run for every installed
// game. Everything pending belongs to that member: stopping (sign-out, another
// member) cancels the waits, the timer and the rest of the catch-up, and a run
// another member started (signed out since) is not this member's to upload, so
// a save never goes up into someone else's cloud.
import { listOf } from '../lib/answers';
import { commands } from '../lib/commands';
import { dropForRun, endedRunMember, isMember } from '../lib/runs';
import type { InstalledGame, RunMember, Settings } from '../lib/types';
import { syncUpGame } from './syncUp';

/** The wait after a game ends, so it has finished writing its files. */
export const EXIT_UPLOAD_DELAY_MS = 3_000;

// The catch-up runs once per run of the page, whoever signs in.
let catchUpStarted = false;

/** For tests: a new run of the page. */
export function forgetCatchUp(): void {
  catchUpStarted = false;
}

export class SaveAutomation {
  private settings: Settings | null = null;
  private stopped = false;
  private readonly waits = new Set<ReturnType<typeof setTimeout>>();
  private interval: ReturnType<typeof setInterval> | undefined;
  private intervalMinutes = 0;

  /** The member signed in, for whom this automation runs. */
  private readonly member: RunMember;
  /** Told of every save it sent, so what shows the game's save status reads it again. */
  private readonly uploaded: (gameId: string) => void;

  constructor(member: RunMember, uploaded: (gameId: string) => void = () => undefined) {
    this.member = member;
    this.uploaded = uploaded;
  }

  /** Whether this member's automation still runs. */
  readonly live = (): boolean => !this.stopped;

  /** The settings as they are now; null while they have not been loaded. */
  applySettings(settings: Settings | null): void {
    if (this.stopped) return;
    this.settings = settings;
    const minutes = settings?.syncSaves === true ? Number(settings.autoSyncIntervalMinutes) || 0 : 0;
    if (minutes !== this.intervalMinutes) {
      this.intervalMinutes = minutes;
      clearInterval(this.interval);
      this.interval = minutes > 0 ? setInterval(() => void this.uploadRunningGame(), minutes * 60_000) : undefined;
    }
    if (!catchUpStarted && settings?.syncSaves === true && settings.autoSyncOnStart === true) {
      catchUpStarted = true;
      void this.catchUp();
    }
  }

  gameEnded(gameId: string): void {
    const settings = this.settings;
    if (this.stopped || settings?.syncSaves !== true || settings.autoSyncOnExit !== true) return;
    // Who started it is settled now, before a later launch of the game is seen.
    const startedBy = commands.runningGame().then(
      (running) => endedRunMember(gameId, running),
      () => null,
    );
    const wait = setTimeout(() => {
      this.waits.delete(wait);
      void startedBy.then((member) => this.uploadRun(gameId, member));
    }, EXIT_UPLOAD_DELAY_MS);
    this.waits.add(wait);
  }

  stop(): void {
    this.stopped = true;
    for (const wait of this.waits) clearTimeout(wait);
    this.waits.clear();
    clearInterval(this.interval);
    this.interval = undefined;
  }

  private async uploadRunningGame(): Promise<void> {
    const running = await commands.runningGame().catch(() => null);
    if (running?.gameId) await this.uploadRun(running.gameId, running.startedBy ?? null);
  }

  /** A run's upload, only when this member started it; the live guard covers a switch later. */
  private async uploadRun(gameId: string, startedBy: RunMember | null): Promise<void> {
    if (!this.live()) return;
    if (!isMember(startedBy, this.member)) {
      dropForRun(`the save of ${gameId} was not uploaded`, startedBy);
      return;
    }
    await this.syncUp(gameId);
  }

  private async catchUp(): Promise<void> {
    const installed = listOf<InstalledGame>(await commands.listInstalled().catch(() => null));
    for (const game of installed) {
      if (!this.live()) return;
      await this.syncUp(game.gameId);
    }
  }

  private async syncUp(gameId: string): Promise<void> {
    if (await syncUpGame(gameId, this.live)) this.uploaded(gameId);
  }
}
