// The cloud regions the service names servers by: a label, a country and a map position each.
import type { RegionInfo, ServerEntry, VpnServer } from "./types";

export interface RegionRow {
  regionLabel: string;
  countryCode: string;
  latitude: number;
  longitude: number;
}

export const REGION_TABLE: Record<string, RegionRow> = {
  "us-east-1": { regionLabel: "United States (Virginia)", countryCode: "US", latitude: 38.99, longitude: -77.45 },
  "us-east-2": { regionLabel: "United States (Ohio)", countryCode: "US", latitude: 40.09, longitude: -82.75 },
  "us-west-1": { regionLabel: "United States (California)", countryCode: "US", latitude: 37.44, longitude: -122.15 },
  "us-west-2": { regionLabel: "United States (Oregon)", countryCode: "US", latitude: 45.92, longitude: -119.27 },
  "ca-central-1": { regionLabel: "Canada (Montreal)", countryCode: "CA", latitude: 45.5, longitude: -73.6 },
  "ca-west-1": { regionLabel: "Canada (Calgary)", countryCode: "CA", latitude: 51.05, longitude: -114.07 },
  "sa-east-1": { regionLabel: "Brazil (São Paulo)", countryCode: "BR", latitude: -23.55, longitude: -46.63 },
  "mx-central-1": { regionLabel: "Mexico (Querétaro)", countryCode: "MX", latitude: 20.59, longitude: -100.39 },
  "eu-west-1": { regionLabel: "Europe (Ireland)", countryCode: "IE", latitude: 52.5, longitude: -6.26 },
  "eu-west-2": { regionLabel: "Europe (London)", countryCode: "GB", latitude: 51.51, longitude: -0.13 },
  "eu-west-3": { regionLabel: "Europe (Paris)", countryCode: "FR", latitude: 48, longitude: 2.35 },
  "eu-central-1": { regionLabel: "Europe (Frankfurt)", countryCode: "DE", latitude: 49.5, longitude: 8.68 },
  "eu-central-2": { regionLabel: "Europe (Zurich)", countryCode: "CH", latitude: 47.38, longitude: 8.54 },
  "eu-north-1": { regionLabel: "Europe (Stockholm)", countryCode: "SE", latitude: 59.33, longitude: 18.07 },
  "eu-south-1": { regionLabel: "Europe (Milan)", countryCode: "IT", latitude: 45.46, longitude: 9.19 },
  "eu-south-2": { regionLabel: "Europe (Madrid)", countryCode: "ES", latitude: 40.42, longitude: -3.7 },
  "me-south-1": { regionLabel: "Bahrain", countryCode: "BH", latitude: 26.23, longitude: 50.58 },
  "me-central-1": { regionLabel: "United Arab Emirates", countryCode: "AE", latitude: 24.45, longitude: 54.37 },
  "il-central-1": { regionLabel: "Israel (Tel Aviv)", countryCode: "IL", latitude: 32.08, longitude: 34.78 },
  "af-south-1": { regionLabel: "South Africa (Cape Town)", countryCode: "ZA", latitude: -33.92, longitude: 18.42 },
  "ap-east-1": { regionLabel: "Hong Kong (Hong Kong)", countryCode: "HK", latitude: 22.32, longitude: 114.17 },
  "ap-east-2": { regionLabel: "Taiwan (Taipei)", countryCode: "TW", latitude: 25.03, longitude: 121.56 },
  "ap-south-1": { regionLabel: "India (Mumbai)", countryCode: "IN", latitude: 19.08, longitude: 72.88 },
  "ap-south-2": { regionLabel: "India (Hyderabad)", countryCode: "IN", latitude: 17.38, longitude: 78.48 },
  "ap-southeast-1": { regionLabel: "Singapore", countryCode: "SG", latitude: 1.35, longitude: 103.82 },
  "ap-southeast-2": { regionLabel: "Australia (Sydney)", countryCode: "AU", latitude: -33.87, longitude: 151.21 },
  "ap-southeast-3": { regionLabel: "Indonesia (Jakarta)", countryCode: "ID", latitude: -6.21, longitude: 106.85 },
  "ap-southeast-4": { regionLabel: "Australia (Melbourne)", countryCode: "AU", latitude: -37.81, longitude: 144.96 },
  "ap-southeast-5": { regionLabel: "Malaysia (Kuala Lumpur)", countryCode: "MY", latitude: 3.14, longitude: 101.69 },
  "ap-southeast-6": { regionLabel: "New Zealand (Auckland)", countryCode: "NZ", latitude: -36.85, longitude: 174.76 },
  "ap-northeast-1": { regionLabel: "Japan (Tokyo)", countryCode: "JP", latitude: 35.68, longitude: 139.69 },
  "ap-northeast-2": { regionLabel: "South Korea (Seoul)", countryCode: "KR", latitude: 37.57, longitude: 126.98 },
  "ap-northeast-3": { regionLabel: "Japan (Osaka)", countryCode: "JP", latitude: 34.69, longitude: 135.5 },
};

export function regionInfo(code: string): RegionInfo {
  const row = Object.prototype.hasOwnProperty.call(REGION_TABLE, code) ? REGION_TABLE[code] : undefined;
  if (!row) return { regionLabel: "Unknown", latitude: 0, longitude: 0, isConnected: false, isConnecting: false };
  return { ...row, isConnected: false, isConnecting: false };
}

export function toServerEntry(server: VpnServer): ServerEntry {
  return { ...server, ...regionInfo(server.region) };
}
