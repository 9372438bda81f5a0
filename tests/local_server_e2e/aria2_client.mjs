// The aria2 RPC client as a front end uses it: a download that completes, another paused and
// resumed, the global statistics, and a wrong secret refused. Prints one JSON line of results.
import Aria2 from 'aria2';

const { PORT, TOKEN, FILE_URL, SLOW_URL, SAVE_DIR } = process.env;
const options = { host: '127.0.0.1', port: Number(PORT), path: '/jsonrpc', secret: TOKEN };
const aria2 = new Aria2(options);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(gid, wanted, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const s = await aria2.call('tellStatus', gid, ['gid', 'status', 'totalLength', 'completedLength', 'dir', 'files']);
    if (wanted.includes(s.status)) return s;
    if (Date.now() > end) throw new Error(`${gid} stayed ${s.status}`);
    await sleep(50);
  }
}

const out = {};
let refused = '';
try {
  await new Aria2({ ...options, secret: 'wrong' }).call('getGlobalStat');
} catch (e) {
  refused = e.message;
}
out.refused = refused;
out.methods = await aria2.listMethods();
out.version = (await aria2.call('getVersion')).version;

const gid = await aria2.call('addUri', [FILE_URL], { out: 'from-aria2.bin', dir: SAVE_DIR, split: '4' });
out.complete = await until(gid, ['complete', 'error']);

const slow = await aria2.call('addUri', [SLOW_URL], { 'max-connection-per-server': '2' });
await until(slow, ['active']);
await aria2.call('pause', slow);
out.paused = (await until(slow, ['paused'])).status;
await aria2.call('unpause', slow);
out.resumed = (await until(slow, ['active', 'waiting'])).status;
out.active = (await aria2.call('tellActive', ['gid'])).map((s) => s.gid);
out.stat = await aria2.call('getGlobalStat');
const [multi] = await aria2.multicall([['getVersion'], ['tellStatus', 'ffffffffffffffff']]);
out.multicallVersion = multi[0].version;
await aria2.call('remove', slow);
out.slowGid = slow;
console.log(JSON.stringify(out));
