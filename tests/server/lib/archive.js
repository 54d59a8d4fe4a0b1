// The archive in memory: members and their tokens, the catalogue and everything social.
// Route files read and change it through these helpers.
import crypto from 'node:crypto';

import { demoData, emptyData } from '../data/demo.js';
import { settingsData } from '../data/settings.js';

export class Archive {
  constructor({ demo = true } = {}) {
    Object.assign(this, demo ? demoData() : emptyData());
    const extra = demo ? settingsData() : { devices: [], bugs: [], importSaveRules: {} };
    this.tokens = new Map();  // token -> { userId, deviceId }
    this.devices = extra.devices;  // { id, userId, name, platform, lastSeenAt, token }
    this.bugs = extra.bugs;
    this.importSaveRules = extra.importSaveRules;
    this.clientOffer = null;  // { version, downloadFileName } announced by /public/info
    this.nextId = 1000;
  }

  id(prefix) {
    this.nextId += 1;
    return `${prefix}-${this.nextId}`;
  }

  now() {
    return new Date().toISOString();
  }

  // --- members and tokens

  userById(id) {
    return this.users.find((u) => u.id === id) || null;
  }

  userByName(username) {
    return this.users.find((u) => u.username === username) || null;
  }

  publicUser(u) {
    return { id: u.id, username: u.username, role: u.role };
  }

  issueToken(username, deviceName, platform) {
    const user = this.userByName(username);
    if (!user) return null;
    const token = `qmt_${crypto.randomBytes(24).toString('hex')}`;
    const device = { id: this.id('dev'), userId: user.id, name: deviceName || 'Unknown device', platform: platform || null, lastSeenAt: this.now(), token };
    this.devices.push(device);
    this.tokens.set(token, { userId: user.id, deviceId: device.id });
    return { token, user: this.publicUser(user) };
  }

  login(username, password, deviceName, platform) {
    const user = this.userByName(username);
    if (!user || user.password !== password) return null;
    return this.issueToken(username, deviceName, platform);
  }

  userForToken(token) {
    const t = this.tokens.get(token);
    if (!t) return null;
    const device = this.devices.find((d) => d.id === t.deviceId);
    if (device) device.lastSeenAt = this.now();
    return this.userById(t.userId);
  }

  deviceForToken(token) {
    const t = this.tokens.get(token);
    return t ? this.devices.find((d) => d.id === t.deviceId) : null;
  }

  revokeToken(token) {
    this.tokens.delete(token);
  }

  revokeDevice(deviceId) {
    for (const [token, t] of this.tokens) if (t.deviceId === deviceId) this.tokens.delete(token);
    this.devices = this.devices.filter((d) => d.id !== deviceId);
  }

  // --- people

  friendship(a, b) {
    return this.friendships.find((f) => (f.a === a && f.b === b) || (f.a === b && f.b === a)) || null;
  }

  friendsOf(userId) {
    return this.friendships
      .filter((f) => f.status === 'accepted' && (f.a === userId || f.b === userId))
      .map((f) => (f.a === userId ? f.b : f.a));
  }

  person(userId) {
    const u = this.userById(userId);
    if (!u) return null;
    const playing = u.presence === 'in-game' && u.playing ? this.gameById(u.playing) : null;
    return {
      userId: u.id,
      username: u.username,
      displayName: u.displayName,
      avatarUrl: `/media/avatars/${u.username}.svg`,
      accentColor: u.accentColor,
      presence: u.presence,
      playingGameTitle: playing ? playing.title : null,
    };
  }

  // --- games

  gameById(id) {
    return this.games.find((g) => g.id === id) || null;
  }

  playOf(userId, gameId) {
    const mine = this.plays[userId] || (this.plays[userId] = {});
    return mine[gameId] || { inLibrary: false, isFavorite: false, playSeconds: 0, lastPlayedAt: null, unlocked: 0 };
  }

  setPlay(userId, gameId, changes) {
    const mine = this.plays[userId] || (this.plays[userId] = {});
    mine[gameId] = { ...this.playOf(userId, gameId), ...changes };
  }

  gameSummary(game, userId) {
    const p = this.playOf(userId, game.id);
    return {
      id: game.id,
      title: game.title,
      sortTitle: game.sortTitle,
      kind: game.kind,
      sizeBytes: game.sizeBytes,
      fileCount: game.fileCount,
      releaseDate: game.releaseDate,
      rating: game.rating,
      genres: game.genres,
      platforms: game.platforms,
      summary: game.summary,
      art: game.art,
      matchStatus: game.matchStatus,
      isFavorite: p.isFavorite,
      addedAt: game.addedAt,
      isMissing: game.isMissing,
      inLibrary: p.inLibrary,
      playSeconds: p.playSeconds,
      lastPlayedAt: p.lastPlayedAt,
      achievementCount: game.achievements,
      unlockedCount: p.unlocked,
      hasLaunchRule: game.hasLaunchRule,
      hasSaveRule: game.hasSaveRule,
      availability: game.availability,
      availabilityNote: game.availabilityNote,
      hostCount: game.hostCount,
    };
  }

  totalPlaySeconds(gameId) {
    return Object.values(this.plays).reduce((sum, mine) => sum + ((mine[gameId] && mine[gameId].playSeconds) || 0), 0);
  }
}
