// The member's side of a fake archive's API, for the archive's own tests.

// Signed in as `username` (whose password is the same word); `call(method, path, body)`
// answers the parsed JSON or the bytes, and fails on an error status.
export async function member(server, username = 'demo') {
  const call = async (method, p, body, headers = {}) => {
    const raw = Buffer.isBuffer(body);
    const res = await fetch(`${server.url}/api${p}`, {
      method,
      headers: { ...(body !== undefined && !raw ? { 'Content-Type': 'application/json' } : {}), ...headers, ...(call.token ? { Authorization: `Bearer ${call.token}` } : {}) },
      body: body === undefined ? undefined : raw ? body : JSON.stringify(body),
    });
    const bytes = Buffer.from(await res.arrayBuffer());
    if (!res.ok) throw new Error(`${method} ${p}: ${res.status} ${bytes}`);
    return res.headers.get('content-type')?.startsWith('application/json') ? JSON.parse(bytes.toString('utf8')) : bytes;
  };
  call.token = (await call('POST', '/auth/login', { username, password: username, deviceName: 'test', devicePlatform: 'linux' })).token;
  return call;
}
