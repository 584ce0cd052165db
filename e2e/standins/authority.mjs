// A throw-away certificate authority for the local stand-ins, made with the
// openssl tool at test time, and server certificates signed by it. The app
// trusts it only when a driven run names its file.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export function makeAuthority(name = 'Tessel Test Authority') {
  const dir = mkdtempSync(join(tmpdir(), 'tessel-standin-ca-'));
  const openssl = (args) => execFileSync('openssl', args, { cwd: dir, stdio: 'ignore' });
  openssl(['ecparam', '-name', 'prime256v1', '-genkey', '-noout', '-out', 'ca.key']);
  openssl(['req', '-x509', '-new', '-key', 'ca.key', '-subj', `/CN=${name}`, '-days', '2', '-out', 'ca.pem',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  let serial = 0;
  return {
    dir,
    caFile: join(dir, 'ca.pem'),
    ca: readFileSync(join(dir, 'ca.pem'), 'utf8'),
    /** A server certificate for these host names (and 127.0.0.1). */
    issue(names) {
      serial += 1;
      const base = `server-${serial}`;
      openssl(['ecparam', '-name', 'prime256v1', '-genkey', '-noout', '-out', `${base}.key`]);
      openssl(['req', '-new', '-key', `${base}.key`, '-subj', `/CN=${names[0] ?? '127.0.0.1'}`, '-out', `${base}.csr`]);
      const alt = [...names.map((n) => `DNS:${n}`), 'IP:127.0.0.1'].join(',');
      writeFileSync(join(dir, `${base}.cnf`), `subjectAltName=${alt}\nextendedKeyUsage=serverAuth\nbasicConstraints=critical,CA:FALSE\n`);
      openssl(['x509', '-req', '-in', `${base}.csr`, '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-days', '2',
        '-extfile', `${base}.cnf`, '-out', `${base}.pem`]);
      return { key: readFileSync(join(dir, `${base}.key`), 'utf8'), cert: readFileSync(join(dir, `${base}.pem`), 'utf8') };
    },
    dispose() {
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
