// The account's picture is shown only when it is an https address on the service's own host:
// any other address would let the account record make the page fetch from anywhere.
export function avatarSource(avatar: unknown, serviceBase: string | null): string | null {
  if (typeof avatar !== "string" || avatar.trim() === "" || !serviceBase) return null;
  let picture: URL;
  let service: URL;
  try {
    picture = new URL(avatar.trim());
    service = new URL(serviceBase);
  } catch {
    // Not an address: no picture.
    return null;
  }
  if (picture.protocol !== "https:" || service.protocol !== "https:") return null;
  if (picture.username !== "" || picture.password !== "") return null;
  if (picture.host !== service.host) return null;
  return picture.href;
}
