// A real OpenID provider (the npm package oidc-provider, certified by the
// OpenID Foundation) for the pages' sign-in test, over HTTPS on loopback.
//
//   node anbieter.mjs MODULORDNER EINSTELLUNGEN.json
//
// EINSTELLUNGEN: {"zertifikat", "schluessel" (PEM paths), "klient_id",
// "klient_geheimnis", "weiterleitung", "konten": {login: {"groups": […]}}}.
// Any login name of "konten" signs in with any password (the provider's
// own development login pages); its subject is the login name.
//
// Prints "Aussteller: https://localhost:PORT" once it listens. A POST to
// /test/naechstes-token with {"aud": …} or {"abgelaufen": true} alters the
// next ID token the token endpoint hands out, signed again with the
// provider's own key, so that the office's checks meet a token that is
// wrong in exactly one way; {"neuer_schluessel": true} signs it with a new
// key that the JWKS lists from then on (a rotation).
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [modulordner, einstellungenPfad] = process.argv.slice(2);
const e = JSON.parse(fs.readFileSync(einstellungenPfad, 'utf8'));
const lade = (p) => import(pathToFileURL(path.join(modulordner, p)).href);
const { default: Provider } = await lade('oidc-provider/lib/index.js');
const jose = await lade('jose/dist/webapi/index.js');

// Signing keys made now: RS256 for the client, ES256 beside it.
const rsa = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 }).privateKey.export({ format: 'jwk' });
const ec = crypto.generateKeyPairSync('ec', { namedCurve: 'P-256' }).privateKey.export({ format: 'jwk' });
rsa.kid = 'rsa-1'; rsa.alg = 'RS256'; rsa.use = 'sig';
ec.kid = 'ec-1'; ec.alg = 'ES256'; ec.use = 'sig';

let naechstes = null;
const weitere = [];  // keys added by the test hook: the provider rotated

const server = https.createServer({
  cert: fs.readFileSync(e.zertifikat),
  key: fs.readFileSync(e.schluessel),
});
await new Promise((fertig) => server.listen(0, '127.0.0.1', fertig));
const aussteller = `https://localhost:${server.address().port}`;

const provider = new Provider(aussteller, {
  clients: [{
    client_id: e.klient_id,
    client_secret: e.klient_geheimnis,
    redirect_uris: [e.weiterleitung],
    grant_types: ['authorization_code'],
    response_types: ['code'],
    token_endpoint_auth_method: 'client_secret_basic',
    id_token_signed_response_alg: e.alg || 'RS256',
  }],
  jwks: { keys: [rsa, ec] },
  // The claims go into the ID token, where the office reads the role.
  conformIdTokenClaims: false,
  claims: { openid: ['sub'], profile: ['preferred_username', 'name'], groups: ['groups'] },
  scopes: ['openid', 'profile', 'groups'],
  cookies: { keys: [crypto.randomBytes(32).toString('hex')] },
  async findAccount(ctx, sub) {
    const konto = e.konten[sub];
    if (!konto) return undefined;
    return {
      accountId: sub,
      async claims() { return { sub, preferred_username: sub, name: sub, groups: konto.groups || [] }; },
    };
  },
  // First-party client: no consent page.
  async loadExistingGrant(ctx) {
    const grant = new ctx.oidc.provider.Grant({ clientId: ctx.oidc.client.clientId, accountId: ctx.oidc.session.accountId });
    grant.addOIDCScope('openid profile groups');
    await grant.save();
    return grant;
  },
});

provider.use(async (ctx, next) => {
  if (ctx.method === 'POST' && ctx.path === '/test/naechstes-token') {
    const teile = [];
    for await (const t of ctx.req) teile.push(t);
    naechstes = JSON.parse(Buffer.concat(teile).toString('utf8'));
    ctx.status = 204;
    return;
  }
  await next();
  if (ctx.path === '/jwks' && ctx.status === 200 && weitere.length) {
    const body = typeof ctx.body === 'string' ? JSON.parse(ctx.body) : ctx.body;
    for (const k of weitere) {
      const { d, p, q, dp, dq, qi, ...oeffentlich } = k;
      body.keys.push(oeffentlich);
    }
    ctx.body = body;
  }
  if (ctx.path === '/token' && naechstes && ctx.status === 200 && ctx.body && ctx.body.id_token) {
    const [kopf, inhalt] = ctx.body.id_token.split('.');
    const k = JSON.parse(Buffer.from(kopf, 'base64url'));
    const c = JSON.parse(Buffer.from(inhalt, 'base64url'));
    if (naechstes.aud) c.aud = naechstes.aud;
    if (naechstes.abgelaufen) {
      const jetzt = Math.floor(Date.now() / 1000);
      c.iat = jetzt - 7200;
      c.exp = jetzt - 3600;
    }
    let privat = k.alg === 'ES256' ? ec : rsa;
    if (naechstes.neuer_schluessel) {
      privat = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 }).privateKey.export({ format: 'jwk' });
      privat.kid = `rsa-${weitere.length + 2}`; privat.alg = 'RS256'; privat.use = 'sig';
      weitere.push(privat);
      k.alg = 'RS256';
      k.kid = privat.kid;
    }
    const schluessel = await jose.importJWK(privat, k.alg);
    ctx.body.id_token = await new jose.CompactSign(new TextEncoder().encode(JSON.stringify(c)))
      .setProtectedHeader(k).sign(schluessel);
    naechstes = null;
  }
});

server.on('request', provider.callback());
process.stdout.write(`Aussteller: ${aussteller}\n`);
