// Sign-in, the session check and the member's devices.
import { ApiError } from '../lib/server.js';

export function register(router) {
  router.post('/auth/login', ({ body, archive }) => {
    if (!body || typeof body.username !== 'string' || typeof body.password !== 'string') {
      throw new ApiError(400, 'Enter your username and password.');
    }
    const session = archive.login(body.username, body.password, body.deviceName, body.devicePlatform);
    if (!session) throw new ApiError(401, 'That username and password do not match.', 'invalid_credentials');
    return session;
  }, { auth: false });

  router.get('/auth/session', ({ user, archive }) => ({ user: archive.publicUser(user) }));

  router.get('/auth/devices', ({ user, token, archive }) => {
    const current = archive.deviceForToken(token);
    return archive.devices
      .filter((d) => d.userId === user.id)
      .map((d) => ({ id: d.id, name: d.name, platform: d.platform || undefined, lastSeenAt: d.lastSeenAt, isCurrent: !!current && d.id === current.id }));
  });

  router.delete('/auth/devices/:id', ({ user, params, archive }) => {
    const device = archive.devices.find((d) => d.id === params.id && d.userId === user.id);
    if (!device) throw new ApiError(404, 'That device is not signed in.');
    archive.revokeDevice(device.id);
    return { ok: true };
  });
}
