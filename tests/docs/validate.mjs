// Validates the API document that the server serves at /swagger.json with an
// independent OpenAPI 2.0 validator, and makes sure that validator does
// reject broken documents.
//
//   node validate.mjs --server BUILD/tavrix-server   (starts the binary)
//   node validate.mjs --url http://127.0.0.1:PORT      (a running server)
import { fail, need, options, withServer } from './server.mjs';

const SwaggerParser = (await need('@apidevtools/swagger-parser')).default;
const opts = options(process.argv.slice(2), ['server', 'url']);

// Broken variants of the document; the validator must refuse each.
const kBroken = [
  ['an operation without responses', (d) => { delete d.paths['/ping'].get.responses; }],
  ['a parameter in an unknown place', (d) => { d.paths['/ping'].get.parameters[0].in = 'cookie'; }],
  ['a path parameter that is not required',
    (d) => { d.paths['/matches/{id}'].get.parameters[0].required = false; }],
  ['a reference to a missing definition', (d) => { delete d.definitions.ActionType; }],
  ['a second swagger version', (d) => { d.swagger = '3.0'; }],
];

let passed = 0;
let failed = 0;
function check(ok, what) {
  if (ok) {
    passed += 1;
    console.log(`ok: ${what}`);
  } else {
    failed += 1;
    console.log(`FAIL: ${what}`);
  }
}

await withServer(opts, async (base) => {
  const res = await fetch(`${base}/swagger.json`);
  const text = await res.text();
  check(res.status === 200, `GET /swagger.json answers 200 (got ${res.status})`);
  check(res.headers.get('content-type') === 'application/json',
    `Content-Type is application/json (got ${res.headers.get('content-type')})`);
  let doc;
  try {
    doc = JSON.parse(text);
  } catch (err) {
    fail(`the served document is not JSON: ${err.message}`);
  }

  try {
    const api = await SwaggerParser.validate(structuredClone(doc));
    check(api.swagger === '2.0' && api.info.title === 'TavrixAPI',
      `the validator accepts the document (${api.info.title} ${api.info.version})`);
  } catch (err) {
    check(false, `the validator accepts the document: ${err.message}`);
  }

  for (const [what, breakIt] of kBroken) {
    const broken = structuredClone(doc);
    breakIt(broken);
    let refused = false;
    try {
      await SwaggerParser.validate(broken);
    } catch {
      refused = true;
    }
    check(refused, `the validator refuses ${what}`);
  }
});

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
