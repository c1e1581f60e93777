// Writes desktop-package-manifest.json once the bundle is on disk: every file of the output
// folder except the manifest itself, sorted by path in byte order, with its size and SHA-256.
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import type { Plugin } from 'vite';

export const MANIFEST_NAME = 'desktop-package-manifest.json';

export interface ManifestFile {
  path: string;
  size: number;
  sha256: string;
}

export function listFiles(root: string): string[] {
  const out: string[] = [];
  const walk = (dir: string) => {
    for (const name of readdirSync(dir)) {
      const full = join(dir, name);
      if (statSync(full).isDirectory()) walk(full);
      else out.push(relative(root, full).split(sep).join('/'));
    }
  };
  walk(root);
  return out;
}

const byteOrder = (a: string, b: string) => Buffer.compare(Buffer.from(a), Buffer.from(b));

export function buildManifest(root: string) {
  const files: ManifestFile[] = listFiles(root)
    .filter((p) => p !== MANIFEST_NAME)
    .sort(byteOrder)
    .map((path) => {
      const bytes = readFileSync(join(root, path));
      return { path, size: bytes.length, sha256: createHash('sha256').update(bytes).digest('hex') };
    });
  return { entry: 'desktop.html', frontendDist: '../dist-desktop', files };
}

export function packageManifest(): Plugin {
  let outDir = '';
  return {
    name: 'vexul-package-manifest',
    apply: 'build',
    configResolved(config) {
      outDir = config.build.outDir;
    },
    closeBundle() {
      writeFileSync(join(outDir, MANIFEST_NAME), JSON.stringify(buildManifest(outDir), null, 2) + '\n');
    },
  };
}
