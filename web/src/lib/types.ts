// Shapes of the back end's answers as the front end reads them. Answers are
// not validated at run time: the back end is part of the same program.

export interface SessionView {
  userId: string;
  username: string;
  role: string;
}

export interface UserInfo {
  id: string;
  username: string;
  role: string;
}

export interface ConnectivityState {
  cachedAtMs: number | null;
  online: boolean;
}

export type LibraryView = 'detailed' | 'grid' | 'list';

export interface Settings {
  installDir: string;
  extraInstallDirs: string[];
  syncSaves: boolean;
  autoSyncOnExit: boolean;
  autoSyncIntervalMinutes: number;
  autoSyncOnStart: boolean;
  promptOnSaveConflict: boolean;
  shareActivity: boolean;
  minimizeOnLaunch: boolean;
  downloadConcurrency: number;
  verifyDownloads: boolean;
  themePreset: string | null;
  themeAccent: string | null;
  libraryView: LibraryView;
  useLogoTitles: boolean;
}

export type DownloadStatus =
  | 'queued'
  | 'downloading'
  | 'verifying'
  | 'completed'
  | 'failed'
  | 'canceled'
  | 'paused';

export interface SourceStatus {
  node_id: string | null;
  label: string;
  status: 'available' | 'failed';
  detail: string | null;
}

export interface DownloadSnapshot {
  game_id: string;
  title: string;
  status: DownloadStatus;
  total_bytes: number;
  downloaded_bytes: number;
  /** Of those, the bytes of whole pieces on disk: what keeping the files saves for a resume. */
  finished_bytes: number;
  bytes_per_second: number;
  files_total: number;
  files_completed: number;
  current_file: string | null;
  destination: string;
  error: string | null;
  sources: SourceStatus[];
}

export interface ProbeResult {
  node_id: string | null;
  label: string;
  direct: boolean;
  ok: boolean;
  latency_ms: number | null;
  bytes_per_second: number | null;
  detail: string | null;
}

export interface InstalledGame {
  gameId: string;
  title: string;
  installPath: string;
  executable: string | null;
  sizeBytes: number;
  installedAt: string;
  saveBaseSha256: string | null;
}

export interface StorageLocation {
  path: string;
  is_default: boolean;
  available_bytes: number;
  total_bytes: number;
  /** Why new downloads and installs there are refused (another user can change it), or null. */
  warning?: string | null;
}

export interface DiskUsage {
  available_bytes: number;
  total_bytes: number;
}

export interface ScanCandidate {
  path: string;
  name: string;
  sizeBytes: number;
  executable: string | null;
  executableCount: number;
}

export interface ScanRootReport {
  path: string;
  exists: boolean;
  found: number;
}

export interface ImportScanResult {
  roots: ScanRootReport[];
  candidates: ScanCandidate[];
}

/** The member who launched a game; `userId` is "" when the server gave none. */
export interface RunMember {
  userId: string;
  username: string;
}

export interface RunningGame {
  gameId: string;
  title: string;
  sessionId: string;
  startedAt: string;
  seconds: number;
  /** Who started the run; absent, it counts as nobody's. */
  startedBy?: RunMember;
}

export interface SaveRule {
  pathTemplate: string;
  include?: string | null;
  exclude?: string | null;
}

export interface SaveSnapshot {
  root: string;
  fileCount: number;
  sizeBytes: number;
  sha256: string;
  capturedAt: string;
}

export type SaveState = 'in-sync' | 'local-newer' | 'remote-newer' | 'conflict' | 'no-remote' | 'no-local';

export interface RemoteSaveStatus {
  slotId?: string;
  state?: SaveState;
  remote?: { capturedAt?: string } | null;
  [member: string]: unknown;
}

export interface SaveStatus {
  /** The server's answer as it came; null where it was not asked (a folder not allowed yet) or could not be. */
  remote: RemoteSaveStatus | null;
  local: SaveSnapshot | null;
  /** Why the location can never be used, where no approval could make it usable (saves/unusable.ts). */
  unusable?: string;
}

export interface LaunchOptions {
  executableOverride?: string | null;
  args?: string | null;
  workingDir?: string | null;
}

/** Payload of "play://ended". */
export interface PlayEnded {
  gameId?: string;
  seconds?: number;
  /** How the game's program ended, when it ended in failure as it started (before any window). */
  startFailure?: StartFailure;
}

/** The wait status of a program that ended as it started: its exit status or its signal. */
export interface StartFailure {
  exitStatus?: number;
  signal?: number;
}

/** One item of GET "/notifications". */
export interface ServerNotification {
  id: string;
  kind: string;
  title: string;
  body?: string | null;
  icon?: string | null;
  readAt?: string | null;
  createdAt: string;
}

/** A link the server's operator adds to the client (GET "/client-buttons"). */
export interface ClientButton {
  id: string;
  label: string;
  url: string;
  icon: string;
  description?: string | null;
}

/** One achievement rule of a game, as the server's operator defined it. */
export interface AchievementRule {
  achievementKey: string;
  sourceTemplate: string;
  format: string;
  selector: string;
  comparator: string;
  value?: string | null;
  tags?: string[];
}

/** A save rule as the server sends it; only a text template makes it usable. */
export interface SaveRuleAnswer {
  pathTemplate?: unknown;
  include?: unknown;
  exclude?: unknown;
}

/** A launch rule; any member may be null. */
export interface LaunchRule {
  executable?: string | null;
  args?: string | null;
  workingDir?: string | null;
}

/** GET "/games/{id}/rules": where the saves live, how it starts, what unlocks achievements. */
export interface GameRules {
  save: SaveRuleAnswer[];
  launch: LaunchRule[];
  achievements: AchievementRule[];
}
