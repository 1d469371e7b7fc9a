// FN-DSA cross-check against @noble/post-quantum, driving the fndsa_tool program given as the
// first argument. noble's falcon512padded is the earlier Falcon: the FN-DSA signature of m under
// pk is exactly its signature of SHAKE-256(pk, 64 bytes) || 0x00 || 0x00 || m.
// Bounded: a fixed number of keys and messages, each tool call with a time limit.
import { execFileSync } from "node:child_process";
import { createHash, webcrypto } from "node:crypto";

// Node 18 has the Web Crypto API only as node:crypto's webcrypto; noble draws its randomness from
// globalThis.crypto, so it is put there before noble is loaded.
if (globalThis.crypto === undefined) globalThis.crypto = webcrypto;
const { falcon512padded: noble } = await import("@noble/post-quantum/falcon.js");

const tool = process.argv[2];
const KEYS_EACH = 3;
const MESSAGES_PER_KEY = 4;

// xorshift32: reproducible messages and noble key seeds.
let state = Number(process.env.ORACLE_SEED ?? 20261216) >>> 0 || 1;
function nextU32() {
  state ^= state << 13; state >>>= 0;
  state ^= state >>> 17;
  state ^= state << 5; state >>>= 0;
  return state;
}
function randomBytes(n) {
  const b = new Uint8Array(n);
  for (let i = 0; i < n; i++) b[i] = nextU32() & 0xff;
  return b;
}
const hex = (b) => Buffer.from(b).toString("hex");
const unhex = (s) => new Uint8Array(Buffer.from(s, "hex"));

function fnDsaMessage(pk, msg) {
  const digest = createHash("shake256", { outputLength: 64 }).update(pk).digest();
  const out = new Uint8Array(66 + msg.length);
  out.set(digest, 0);
  out.set(msg, 66);
  return out;
}

function run(args) {
  try {
    return { code: 0, out: execFileSync(tool, args, { timeout: 20000, encoding: "utf8" }) };
  } catch (e) {
    if (typeof e.status !== "number") throw e;
    return { code: e.status, out: e.stdout ?? "" };
  }
}

let passed = 0;
let failed = 0;
function check(ok, what) {
  if (ok) {
    passed++;
  } else {
    failed++;
    console.log(`FAIL: ${what}`);
  }
}

function exercise(origin, pk, sk) {
  const lengths = [0, 5000];
  while (lengths.length < MESSAGES_PER_KEY) lengths.push(nextU32() % 5001);
  for (const [index, len] of lengths.entries()) {
    const msg = randomBytes(len);
    const what = `${origin} key, ${len}-byte message`;
    const mine = run(["sign", hex(sk), hex(msg)]);
    check(mine.code === 0, `${what}: sign here`);
    if (mine.code !== 0) continue;
    const sig = unhex(mine.out.trim());
    check(sig.length === 666, `${what}: signature length`);
    check(noble.verify(sig, fnDsaMessage(pk, msg), pk), `${what}: noble verifies ours`);
    check(run(["verify", hex(pk), hex(msg), hex(sig)]).code === 0, `${what}: we verify ours`);

    const theirs = noble.sign(fnDsaMessage(pk, msg), sk);
    check(run(["verify", hex(pk), hex(msg), hex(theirs)]).code === 0, `${what}: we verify noble's`);

    // A changed signature or message fails on both sides (checked on the first two messages of
    // each key: every call here starts a process, which dominates the running time).
    if (index >= 2) continue;
    const bad = Uint8Array.from(sig);
    bad[41 + (nextU32() % 100)] ^= 1 << (nextU32() % 8);
    check(run(["verify", hex(pk), hex(msg), hex(bad)]).code === 1, `${what}: we reject a changed signature`);
    check(!noble.verify(bad, fnDsaMessage(pk, msg), pk), `${what}: noble rejects a changed signature`);
    const other = Uint8Array.from([...msg, 0x01]);
    check(run(["verify", hex(pk), hex(other), hex(sig)]).code === 1, `${what}: we reject another message`);
    // The earlier Falcon's signature of the bare message is not an FN-DSA signature.
    const falcon = noble.sign(msg, sk);
    check(run(["verify", hex(pk), hex(msg), hex(falcon)]).code === 1, `${what}: we reject plain Falcon`);
  }
}

for (let k = 0; k < KEYS_EACH; k++) {
  const ours = run(["keygen"]);
  check(ours.code === 0, "keygen here");
  if (ours.code === 0) {
    const [pkHex, skHex] = ours.out.trim().split("\n");
    const pk = unhex(pkHex);
    const sk = unhex(skHex);
    check(pk.length === 897 && sk.length === 1281, "key lengths here");
    // noble derives the same verifying key from our signing key.
    check(hex(noble.getPublicKey(sk)) === pkHex, "noble derives our verifying key");
    exercise("our", pk, sk);
  }
  const theirs = noble.keygen(randomBytes(48));
  exercise("noble's", theirs.publicKey, theirs.secretKey);
}
// The seeded paths behind tests/fndsa/known_answer_test.cpp: noble derives the verifying key of
// each seeded signing key and verifies each seeded signature. The digest of the derived keys is the
// one that test expects.
{
  const seedOf = (tag) => Uint8Array.from({ length: 48 }, (_, i) => (tag + 3 * i) & 0xff);
  const derived = createHash("sha256");
  for (let tag = 0; tag < 4; tag++) {
    const mine = run(["keygen", hex(seedOf(tag))]);
    check(mine.code === 0, `seeded keygen ${tag} here`);
    if (mine.code !== 0) continue;
    const [pkHex, skHex] = mine.out.trim().split("\n");
    const pk = noble.getPublicKey(unhex(skHex));
    check(hex(pk) === pkHex, `seeded key ${tag}: noble derives our verifying key`);
    derived.update(pk);
    const msg = randomBytes(7);
    const signed = run(["sign", skHex, hex(msg), hex(Uint8Array.of(tag, 0x5a))]);
    check(signed.code === 0 && noble.verify(unhex(signed.out.trim()), fnDsaMessage(pk, msg), pk),
      `seeded key ${tag}: noble verifies a seeded signature`);
  }
  console.log(`verifying keys derived by noble from the seeded signing keys: sha256 ${derived.digest("hex")}`);
}
check(run(["verify", "zz", "", ""]).code === 2, "malformed hex exits 2");
check(run(["sign", "59", ""]).code === 2, "undecodable signing key exits 2");

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
