import { invoke } from './bridge';
import { noteRun } from './runs';
import type {
  ConnectivityState,
  DiskUsage,
  DownloadSnapshot,
  ImportScanResult,
  InstalledGame,
  LaunchOptions,
  ProbeResult,
  RunningGame,
  SaveRule,
  SaveSnapshot,
  SaveStatus,
  ScanCandidate,
  SessionView,
  Settings,
  StorageLocation,
  UserInfo,
} from './types';

// One operation per back-end command. Arguments travel under the back end's
// camelCase names; an absent optional argument is left out of the object so
// the back end applies its own default. Answers and failures pass unchanged.

type Args = Record<string, unknown>;

function call<T>(name: string, args: Args = {}): Promise<T> {
  return invoke(name, args) as Promise<T>;
}

/** Copies the members whose value is present (neither undefined nor null). */
function present(fields: Args): Args {
  const out: Args = {};
  for (const [key, value] of Object.entries(fields)) {
    if (value !== undefined && value !== null) out[key] = value;
  }
  return out;
}

export const commands = {
  currentSession: () => call<SessionView | null>('current_session'),
  signIn: (username: string, password: string) => call<UserInfo>('sign_in', { username, password }),
  signOut: () => call<null>('sign_out'),
  verifySession: () => call<UserInfo>('verify_session'),

  get: <T = unknown>(path: string) => call<T>('api_get', { path }),
  post: <T = unknown>(path: string, body?: unknown) =>
    call<T>('api_post', body === undefined ? { path } : { path, body }),
  put: <T = unknown>(path: string, body?: unknown) =>
    call<T>('api_put', body === undefined ? { path } : { path, body }),
  patch: <T = unknown>(path: string, body: unknown) => call<T>('api_patch', { path, body }),
  del: <T = unknown>(path: string) => call<T>('api_delete', { path }),

  imageUrl: (path: string) => call<string | null>('image_url', { path }),
  connectivity: () => call<ConnectivityState>('connectivity'),
  recheckConnection: () => call<boolean>('recheck_connection'),
  realtimeConnected: () => call<boolean>('realtime_connected'),
  readRuleFile: (gameId: string, template: string) =>
    call<string | null>('read_rule_file', { gameId, template }),
  // The folders of these rule files the member is asked to let Quellmoor read, each as
  // save_status names a folder (saves/approval.ts reads them).
  ruleFileFolders: (gameId: string, templates: string[]) =>
    call<unknown[]>('rule_file_folders', { gameId, templates }),
  allowRuleFolder: (gameId: string, folder: string) => call<null>('allow_rule_folder', { gameId, folder }),
  withdrawRuleFolder: (gameId: string, folder: string) => call<null>('withdraw_rule_folder', { gameId, folder }),
  clientVersion: () => call<string>('client_version'),
  runClientInstaller: () => call<null>('run_client_installer'),

  getSettings: () => call<Settings>('get_settings'),
  updateSettings: (patch: Settings) => call<Settings>('update_settings', { patch }),

  startDownload: (gameId: string, destination?: string | null) =>
    call<null>('start_download', { gameId, ...present({ destination }) }),
  cancelDownload: (gameId: string, deleteFiles = false) =>
    call<boolean>('cancel_download', { gameId, deleteFiles }),
  pauseDownload: (gameId: string) => call<boolean>('pause_download', { gameId }),
  clearDownload: (gameId: string, deleteFiles = false) =>
    call<null>('clear_download', { gameId, deleteFiles }),
  listDownloads: () => call<DownloadSnapshot[]>('list_downloads'),
  testDownloadSources: (gameId: string) => call<ProbeResult[]>('test_download_sources', { gameId }),

  diskUsage: () => call<DiskUsage>('disk_usage'),
  listStorageLocations: () => call<StorageLocation[]>('list_storage_locations'),
  listInstalled: () => call<InstalledGame[]>('list_installed'),
  finishInstall: (gameId: string, title: string, downloadedPath: string) =>
    call<InstalledGame>('finish_install', { gameId, title, downloadedPath }),
  /** Null when the files went; `filesKept` when another game uses the folder. */
  uninstall: (gameId: string) => call<{ filesKept?: boolean } | null>('uninstall_game', { gameId }),
  // Without roots the back end scans the library folders of the settings.
  scanInstallCandidates: (roots?: string[] | null) =>
    call<ScanCandidate[]>('scan_install_candidates', present({ roots })),
  scanForImport: (roots?: string[] | null) => call<ImportScanResult>('scan_for_import', present({ roots })),
  inspectLocalSave: (rule: SaveRule, installDir: string) =>
    call<SaveSnapshot | null>('inspect_local_save', { rule, installDir }),
  linkInstalled: (gameId: string, title: string, path: string) =>
    call<InstalledGame>('link_installed', { gameId, title, path }),
  unlinkInstalled: (gameId: string) => call<null>('unlink_installed', { gameId }),
  openInstallFolder: (gameId: string) => call<null>('open_install_folder', { gameId }),
  openExternal: (url: string) => call<null>('open_external', { url }),

  // Both answers name who started the run: the save automation and the achievement
  // report act for a run only while that member is signed in (lib/runs).
  launch: (gameId: string, options: LaunchOptions = {}) =>
    call<RunningGame>('launch_game', {
      gameId,
      ...present({
        executableOverride: options.executableOverride,
        args: options.args,
        workingDir: options.workingDir,
      }),
    }).then(noteRun),
  runningGame: () => call<RunningGame | null>('running_game').then(noteRun),
  stopGame: (gameId?: string | null) => call<boolean>('stop_game', present({ gameId })),

  saveStatus: (gameId: string, rule: SaveRule) => call<SaveStatus>('save_status', { gameId, rule }),
  pushSave: (gameId: string, rule: SaveRule, force = false) =>
    call<unknown>('push_save', { gameId, rule, force }),
  // Without a version the newest copy of the slot comes back.
  pullSave: (gameId: string, rule: SaveRule, slotId: string, versionId?: string | null) =>
    call<string>('pull_save', { gameId, rule, slotId, ...present({ versionId }) }),
  // The folder as save_status named it: an approval covers that game and that folder.
  allowSaveFolder: (gameId: string, folder: string) => call<null>('allow_save_folder', { gameId, folder }),
  withdrawSaveFolder: (gameId: string, folder: string) => call<null>('withdraw_save_folder', { gameId, folder }),

  uploadMedia: (filePath: string, kind: string) => call<{ id: string } & Record<string, unknown>>(
    'upload_media',
    { filePath, kind },
  ),
  uploadMediaBytes: (data: string, contentType: string, kind: string) =>
    call<{ id: string } & Record<string, unknown>>('upload_media_bytes', { data, contentType, kind }),
} as const;

export type Commands = typeof commands;
