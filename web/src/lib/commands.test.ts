import { describe, expect, it } from 'vitest';
import { commands } from './commands';
import { FakeBackend } from '../test/fakeBackend';

const rule = { pathTemplate: '{appdata}/Game', include: null, exclude: null };

// Each operation, the arguments it is given, and the command and argument
// object the back end must receive.
const cases: Array<[string, () => Promise<unknown>, string, Record<string, unknown>]> = [
  ['currentSession', () => commands.currentSession(), 'current_session', {}],
  ['signIn', () => commands.signIn(' ann ', 'pw '), 'sign_in', { username: ' ann ', password: 'pw ' }],
  ['signOut', () => commands.signOut(), 'sign_out', {}],
  ['verifySession', () => commands.verifySession(), 'verify_session', {}],
  ['get', () => commands.get('/home'), 'api_get', { path: '/home' }],
  ['post without body', () => commands.post('/games/1/library'), 'api_post', { path: '/games/1/library' }],
  ['post with body', () => commands.post('/bugs', { a: 1 }), 'api_post', { path: '/bugs', body: { a: 1 } }],
  ['post with null body', () => commands.post('/x', null), 'api_post', { path: '/x', body: null }],
  ['put without body', () => commands.put('/p'), 'api_put', { path: '/p' }],
  ['put with body', () => commands.put('/p', [1]), 'api_put', { path: '/p', body: [1] }],
  ['patch', () => commands.patch('/profile', { bio: null }), 'api_patch', { path: '/profile', body: { bio: null } }],
  ['del', () => commands.del('/n/1'), 'api_delete', { path: '/n/1' }],
  ['imageUrl', () => commands.imageUrl('/media/1'), 'image_url', { path: '/media/1' }],
  ['connectivity', () => commands.connectivity(), 'connectivity', {}],
  ['recheckConnection', () => commands.recheckConnection(), 'recheck_connection', {}],
  ['realtimeConnected', () => commands.realtimeConnected(), 'realtime_connected', {}],
  ['readRuleFile', () => commands.readRuleFile('g1', '{install}/a.ini'), 'read_rule_file', { gameId: 'g1', template: '{install}/a.ini' }],
  ['clientVersion', () => commands.clientVersion(), 'client_version', {}],
  ['runClientInstaller', () => commands.runClientInstaller(), 'run_client_installer', {}],
  ['getSettings', () => commands.getSettings(), 'get_settings', {}],
  ['updateSettings', () => commands.updateSettings({ installDir: '/g' } as never), 'update_settings', { patch: { installDir: '/g' } }],
  ['startDownload without destination', () => commands.startDownload('g1'), 'start_download', { gameId: 'g1' }],
  ['startDownload with null destination', () => commands.startDownload('g1', null), 'start_download', { gameId: 'g1' }],
  ['startDownload with destination', () => commands.startDownload('g1', '/d'), 'start_download', { gameId: 'g1', destination: '/d' }],
  ['cancelDownload default', () => commands.cancelDownload('g1'), 'cancel_download', { gameId: 'g1', deleteFiles: false }],
  ['cancelDownload deleting', () => commands.cancelDownload('g1', true), 'cancel_download', { gameId: 'g1', deleteFiles: true }],
  ['pauseDownload', () => commands.pauseDownload('g1'), 'pause_download', { gameId: 'g1' }],
  ['clearDownload default', () => commands.clearDownload('g1'), 'clear_download', { gameId: 'g1', deleteFiles: false }],
  ['clearDownload deleting', () => commands.clearDownload('g1', true), 'clear_download', { gameId: 'g1', deleteFiles: true }],
  ['listDownloads', () => commands.listDownloads(), 'list_downloads', {}],
  ['testDownloadSources', () => commands.testDownloadSources('g1'), 'test_download_sources', { gameId: 'g1' }],
  ['diskUsage', () => commands.diskUsage(), 'disk_usage', {}],
  ['listStorageLocations', () => commands.listStorageLocations(), 'list_storage_locations', {}],
  ['listInstalled', () => commands.listInstalled(), 'list_installed', {}],
  ['finishInstall', () => commands.finishInstall('g1', 'Doom', '/d/g.zip'), 'finish_install', { gameId: 'g1', title: 'Doom', downloadedPath: '/d/g.zip' }],
  ['uninstall', () => commands.uninstall('g1'), 'uninstall_game', { gameId: 'g1' }],
  ['scanInstallCandidates', () => commands.scanInstallCandidates(['/a']), 'scan_install_candidates', { roots: ['/a'] }],
  ['scanForImport with roots', () => commands.scanForImport(['/a', '/b']), 'scan_for_import', { roots: ['/a', '/b'] }],
  ['scanForImport without roots', () => commands.scanForImport(), 'scan_for_import', {}],
  ['inspectLocalSave', () => commands.inspectLocalSave(rule, '/g'), 'inspect_local_save', { rule, installDir: '/g' }],
  ['linkInstalled', () => commands.linkInstalled('g1', 'Doom', '/g'), 'link_installed', { gameId: 'g1', title: 'Doom', path: '/g' }],
  ['unlinkInstalled', () => commands.unlinkInstalled('g1'), 'unlink_installed', { gameId: 'g1' }],
  ['openInstallFolder', () => commands.openInstallFolder('g1'), 'open_install_folder', { gameId: 'g1' }],
  ['openExternal', () => commands.openExternal('https://a.example/'), 'open_external', { url: 'https://a.example/' }],
  ['launch without options', () => commands.launch('g1'), 'launch_game', { gameId: 'g1' }],
  [
    'launch with some options',
    () => commands.launch('g1', { executableOverride: '', args: '-w', workingDir: null }),
    'launch_game',
    { gameId: 'g1', executableOverride: '', args: '-w' },
  ],
  ['runningGame', () => commands.runningGame(), 'running_game', {}],
  ['stopGame', () => commands.stopGame('g1'), 'stop_game', { gameId: 'g1' }],
  ['stopGame without game', () => commands.stopGame(), 'stop_game', {}],
  ['saveStatus', () => commands.saveStatus('g1', rule), 'save_status', { gameId: 'g1', rule }],
  ['pushSave default', () => commands.pushSave('g1', rule), 'push_save', { gameId: 'g1', rule, force: false }],
  ['pushSave forced', () => commands.pushSave('g1', rule, true), 'push_save', { gameId: 'g1', rule, force: true }],
  ['pullSave', () => commands.pullSave('g1', rule, 's1', 'v2'), 'pull_save', { gameId: 'g1', rule, slotId: 's1', versionId: 'v2' }],
  ['pullSave newest', () => commands.pullSave('g1', rule, 's1'), 'pull_save', { gameId: 'g1', rule, slotId: 's1' }],
  ['allowSaveFolder', () => commands.allowSaveFolder('g1', '/home/ann/.moss'), 'allow_save_folder', { gameId: 'g1', folder: '/home/ann/.moss' }],
  ['withdrawSaveFolder', () => commands.withdrawSaveFolder('g1', '/home/ann/.moss'), 'withdraw_save_folder', { gameId: 'g1', folder: '/home/ann/.moss' }],
  ['ruleFileFolders', () => commands.ruleFileFolders('g1', ['{appdata}/Moss/stats.ini']), 'rule_file_folders', { gameId: 'g1', templates: ['{appdata}/Moss/stats.ini'] }],
  ['allowRuleFolder', () => commands.allowRuleFolder('g1', '/home/ann/.config/Moss'), 'allow_rule_folder', { gameId: 'g1', folder: '/home/ann/.config/Moss' }],
  ['withdrawRuleFolder', () => commands.withdrawRuleFolder('g1', '/home/ann/.config/Moss'), 'withdraw_rule_folder', { gameId: 'g1', folder: '/home/ann/.config/Moss' }],
  ['uploadMedia', () => commands.uploadMedia('/p.png', 'avatar'), 'upload_media', { filePath: '/p.png', kind: 'avatar' }],
  ['uploadMediaBytes', () => commands.uploadMediaBytes('AAA=', 'image/png', 'message'), 'upload_media_bytes', { data: 'AAA=', contentType: 'image/png', kind: 'message' }],
];

describe('command layer', () => {
  it.each(cases)('%s sends its command and arguments', async (_label, run, name, args) => {
    const backend = new FakeBackend().install();
    backend.handlers.set(name, () => 'answer');
    await expect(run()).resolves.toBe('answer');
    expect(backend.calls).toEqual([{ name, args }]);
  });

  it('covers every one of the 49 back-end commands', () => {
    const names = new Set(cases.map(([, , name]) => name));
    expect(names.size).toBe(49);
    expect(Object.keys(commands)).toHaveLength(49);
  });

  it('hands a failure on unchanged', async () => {
    new FakeBackend().fail('api_get', 'Quellmoor cannot reach the server right now.').install();
    await expect(commands.get('/home')).rejects.toBe('Quellmoor cannot reach the server right now.');
  });

  it('rejects clearly outside the desktop window', async () => {
    await expect(commands.clientVersion()).rejects.toThrow('Quellmoor must run inside its desktop window');
  });
});
