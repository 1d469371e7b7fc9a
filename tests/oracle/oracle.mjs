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
// The seeded paths pinned by tests/fndsa/known_answer_test.cpp. How a seed drives our key
// generation and our signing is this library's own choice: noble makes other keys from the same
// seed, and of its two draws per signature (the 40-byte nonce, put in the signature as drawn, and
// a 48-byte sampler seed) it expands the second with a generator of its own choosing, so its
// signatures are not reproduced here. Those digests are thus recorded from our code; here noble
// checks every output they cover, and the digests must be the pinned ones.
const PINNED = {
  verifyingKeys: "e47dfcbcd51e5c81d2e72fd1f0f53b3eec6c949dd68b84fdff7019731faef468",
  firstSignature: "0a5ae2949e9c13089ce300d58c76be8efcd3fe767e33328f72b9d055abee40d2",
  signatures: "1e6a0c9e2b9089646f1f87fb43b35ba5d10f1b81cd86dee12ff5c6ab8a3b88c8",
};
const sha256 = (parts) => {
  const h = createHash("sha256");
  for (const p of parts) h.update(p);
  return h.digest("hex");
};
const seedOf = (tag) => Uint8Array.from({ length: 48 }, (_, i) => (tag + 3 * i) & 0xff);
function seededKey(tag) {
  const mine = run(["keygen", hex(seedOf(tag))]);
  check(mine.code === 0, `seeded keygen ${tag} here`);
  if (mine.code !== 0) return null;
  const [pkHex, skHex] = mine.out.trim().split("\n");
  const pk = noble.getPublicKey(unhex(skHex));
  check(hex(pk) === pkHex, `seeded key ${tag}: noble derives our verifying key`);
  return { pk, sk: unhex(skHex) };
}
// Our signature of msg with the seed, after noble verified it; empty when it fails.
function seededSignature(what, key, msg, seed) {
  const signed = run(["sign", hex(key.sk), hex(msg), hex(seed)]);
  const sig = signed.code === 0 ? unhex(signed.out.trim()) : new Uint8Array();
  check(sig.length === 666 && noble.verify(sig, fnDsaMessage(key.pk, msg), key.pk),
    `${what}: noble verifies the seeded signature`);
  return sig;
}
{
  const derived = [];
  for (let tag = 0; tag < 4; tag++) {
    const key = seededKey(tag);
    if (key === null) continue;
    derived.push(key.pk);
    const msg = randomBytes(7);
    seededSignature(`seeded key ${tag}`, key, msg, Uint8Array.of(tag, 0x5a));
    // noble's signer works from all of f, g and F (getPublicKey from f and g alone); it throws on
    // a key whose F does not complete the basis.
    let signed = false;
    try {
      const theirs = noble.sign(fnDsaMessage(key.pk, msg), key.sk);
      signed = noble.verify(theirs, fnDsaMessage(key.pk, msg), key.pk) &&
        run(["verify", hex(key.pk), hex(msg), hex(theirs)]).code === 0;
    } catch {
      signed = false;
    }
    check(signed, `seeded key ${tag}: noble signs with it, and both sides verify that signature`);
  }
  check(sha256(derived) === PINNED.verifyingKeys,
    "the verifying keys noble derives from the seeded signing keys are the pinned ones");
  console.log(`verifying keys derived by noble from the seeded signing keys: sha256 ${sha256(derived)}`);

  // The test's fixed signing key is noble's key of the seed 00 01 .. 2f (the digests hold only if
  // it is); beside it, our key of seed 9.
  const fixture = noble.keygen(Uint8Array.from({ length: 48 }, (_, i) => i));
  const keys = [{ pk: fixture.publicKey, sk: fixture.secretKey }, seededKey(9)];
  if (keys[1] !== null) {
    const msg = new TextEncoder().encode("korvane");
    const first = seededSignature("seed 010203", keys[0], msg, Uint8Array.of(1, 2, 3));
    check(sha256([first]) === PINNED.firstSignature, "the first seeded signature is the pinned one");
    const all = [];
    for (let s = 0; s < 64; s++) {
      for (const [k, key] of keys.entries()) {
        all.push(seededSignature(`key ${k}, seed ${s} 5a`, key, msg, Uint8Array.of(s, 0x5a)));
      }
    }
    check(sha256(all) === PINNED.signatures, "the seeded signatures are the pinned ones");
  }
}
check(run(["verify", "zz", "", ""]).code === 2, "malformed hex exits 2");
check(run(["sign", "59", ""]).code === 2, "undecodable signing key exits 2");

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
