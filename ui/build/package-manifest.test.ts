import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { buildManifest, MANIFEST_NAME } from './package-manifest';

describe('buildManifest', () => {
  it('lists every file but itself, sorted by path in byte order, with size and sha256', () => {
    const root = mkdtempSync(join(tmpdir(), 'vexul-manifest-'));
    mkdirSync(join(root, 'assets'));
    writeFileSync(join(root, 'desktop.html'), 'abc');
    writeFileSync(join(root, 'assets', 'b.js'), '');
    writeFileSync(join(root, 'Z.txt'), 'z');
    writeFileSync(join(root, MANIFEST_NAME), '{}');

    const manifest = buildManifest(root);

    expect(manifest.entry).toBe('desktop.html');
    expect(manifest.frontendDist).toBe('../dist-desktop');
    expect(manifest.files.map((f) => f.path)).toEqual(['Z.txt', 'assets/b.js', 'desktop.html']);
    const html = manifest.files[2];
    expect(html.size).toBe(3);
    expect(html.sha256).toBe('ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
    expect(manifest.files[1].sha256).toBe('e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855');
  });
});
