// The address of a network's lab room on the service: the room code is one path segment, and
// only web addresses are handed to the default handler (a base address of another scheme would
// start whatever program the desktop maps it to).
export function roomAddress(baseAddress: string, roomCode: string): string {
  const address = `${baseAddress.replace(/\/+$/, "")}/room/${encodeURIComponent(roomCode)}`;
  const parsed = new URL(address);
  if (parsed.protocol !== "https:" && parsed.protocol !== "http:") throw new Error(`Not a web address: ${address}`);
  return parsed.href;
}
