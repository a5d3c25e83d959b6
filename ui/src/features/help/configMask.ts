// The configuration's inline secrets (private key, static keys, …) are hidden in the Config tab and
// left out of its copy unless the user reveals them on purpose.
const SECRET_BLOCKS = ["key", "tls-auth", "tls-crypt", "tls-crypt-v2", "secret", "pkcs12", "auth-user-pass"];

export const MASK_TEXT = "[hidden: reveal to show]";

const BLOCK = new RegExp(`(<(${SECRET_BLOCKS.join("|")})>)([\\s\\S]*?)(</\\2>)`, "gi");

export function hasSecrets(config: string): boolean {
  BLOCK.lastIndex = 0;
  return BLOCK.test(config);
}

export function maskConfig(config: string): string {
  return config.replace(BLOCK, (_all, open: string, _name: string, _body: string, close: string) => `${open}\n${MASK_TEXT}\n${close}`);
}
