// The peer installer's side of the install benchmark: @xmcl/installer 6.1.2 installing the
// mirror's version (version document, client jar, asset index and objects) into a folder.
// 6.1.2 has no concurrency option of its own; one shared pool of 8 connections stands in.
//
// usage: node xmcl_install.mjs <mirror base url> <folder> <version id> <version document url>

import { install } from '@xmcl/installer';
import { Agent } from 'undici';

const [base, folder, id, url] = process.argv.slice(2);
const dispatcher = new Agent({ connections: 8 });
try {
  await install({ id, url }, folder, {
    dispatcher,
    side: 'client',
    json: url,
    client: `${base}/jar/${id}/client.jar`,
    assetsHost: `${base}/objects`,
    assetsIndexUrl: (version) => version.assetIndex.url,
  });
  console.log(JSON.stringify({ ok: true }));
} catch (e) {
  console.log(JSON.stringify({ ok: false, error: String(e?.message ?? e) }));
  process.exitCode = 1;
} finally {
  await dispatcher.close();
}
