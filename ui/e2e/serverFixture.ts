// Server lists as get_vpn_servers answers them, for the panel and map tests.
export const MACHINES = [
  { vpn_key: "us-east-1", label: "Virginia lab", region: "us-east-1", status: null, room_code: null, room_title: null, has_tcp: true },
  { vpn_key: "eu-west-1", label: "Ireland lab", region: "eu-west-1", status: null, room_code: null, room_title: null, has_tcp: true },
  { vpn_key: "ap-south-1", label: "Mumbai lab", region: "ap-south-1", status: null, room_code: null, room_title: null },
  { vpn_key: "cn", label: "Beijing lab", region: "cn", status: null, room_code: null, room_title: null },
  { vpn_key: "zz-lab", label: "Atlantis lab", region: "zz-lab", status: null, room_code: null, room_title: null },
];

export const NETWORKS = [
  { vpn_key: "net-red", label: "Red network", region: "eu-west-1", status: "running", room_code: "red team/1", room_title: "Red Team Range" },
  { vpn_key: "net-blue", label: "Blue network", region: "us-east-1", status: "paused", room_code: "blue", room_title: "Blue Range" },
];

export const SERVERS = { machines: MACHINES, networks: NETWORKS };

export function configFor(key: string, protocol: string) {
  return { config_path: `/tmp/${key}-${protocol}.ovpn`, config_content: `client\nproto ${protocol}\n`, filename: `${key}-${protocol}.ovpn` };
}
