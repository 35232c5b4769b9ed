// The current user's proxy values in the registry stand-in ($XDG_CONFIG_HOME/velmora/registry/...): one file per
// value, its type as 4 bytes little-endian, then the bytes as Windows keeps them (strings UTF-16LE with their NUL).
import fs from "node:fs";
import path from "node:path";

const REG_SZ = 1;
const REG_DWORD = 4;

export function internetSettings(configHome) {
  return path.join(configHome, "velmora", "registry", "HKEY_CURRENT_USER", "Software", "Microsoft", "Windows",
    "CurrentVersion", "Internet Settings");
}

function encode(value) {
  if (typeof value === "number") {
    const bytes = Buffer.alloc(8);
    bytes.writeUInt32LE(REG_DWORD, 0);
    bytes.writeUInt32LE(value, 4);
    return bytes;
  }
  const type = Buffer.alloc(4);
  type.writeUInt32LE(REG_SZ, 0);
  return Buffer.concat([type, Buffer.from(`${value}\0`, "utf16le")]);
}

function decode(bytes) {
  const type = bytes.readUInt32LE(0);
  if (type === REG_DWORD) return bytes.readUInt32LE(4);
  return bytes.subarray(4).toString("utf16le").replace(/\0+$/, "");
}

/** Sets ProxyEnable, ProxyServer and ProxyOverride as the user had them before the app ran. */
export function writeProxy(configHome, values) {
  const folder = internetSettings(configHome);
  fs.mkdirSync(folder, { recursive: true });
  for (const [name, value] of Object.entries(values)) fs.writeFileSync(path.join(folder, name), encode(value));
}

/** ProxyEnable, ProxyServer and ProxyOverride as they stand (a missing value is null). */
export function readProxy(configHome) {
  const folder = internetSettings(configHome);
  const read = (name) => {
    const file = path.join(folder, name);
    return fs.existsSync(file) ? decode(fs.readFileSync(file)) : null;
  };
  return { ProxyEnable: read("ProxyEnable"), ProxyServer: read("ProxyServer"), ProxyOverride: read("ProxyOverride") };
}
