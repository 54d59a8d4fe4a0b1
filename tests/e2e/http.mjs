import http from 'node:http';

// A JSON request on a connection of its own. A pooled connection that the other
// side closes while idle fails the next request that reuses it ("other side
// closed"); the two sides' idle timers are a second apart, and a loaded machine
// loses that margin, so the tests' requests to the fake archive and the driver
// never reuse one.
export function requestJson(url, { method = 'GET', body, timeoutMs } = {}) {
  const data = body === undefined ? undefined : JSON.stringify(body);
  const headers = data === undefined ? {} : { 'content-type': 'application/json', 'content-length': Buffer.byteLength(data) };
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method, headers, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('error', reject);
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString();
        let json = null;
        try {
          json = text ? JSON.parse(text) : null;
        } catch {
          reject(new Error(`the answer is not JSON: ${text.slice(0, 200)}`));
          return;
        }
        resolve({ status: res.statusCode, ok: res.statusCode >= 200 && res.statusCode < 300, json });
      });
    });
    if (timeoutMs) req.setTimeout(timeoutMs, () => req.destroy(new Error(`no answer within ${timeoutMs / 1000} s`)));
    req.on('error', reject);
    req.end(data);
  });
}
