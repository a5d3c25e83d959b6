// A region's (or a country code's) flag, or a globe when no flag exists.
import { Globe } from "lucide-react";

import { cn } from "../../lib/cn";
import { REGION_TABLE } from "../../lib/regions";
import { COUNTRY_FLAGS } from "./countryFlags";

export function flagCountry(regionKey: string): string {
  return Object.prototype.hasOwnProperty.call(REGION_TABLE, regionKey)
    ? REGION_TABLE[regionKey].countryCode
    : regionKey.toUpperCase();
}

export function RegionFlag({ regionKey, className }: { regionKey: string; className?: string }) {
  const code = flagCountry(regionKey);
  const src = Object.prototype.hasOwnProperty.call(COUNTRY_FLAGS, code) ? COUNTRY_FLAGS[code] : undefined;
  if (!src) return <Globe aria-hidden="true" data-flag="globe" className="size-5 shrink-0 text-muted-foreground" />;
  return (
    <img
      src={src}
      alt=""
      title={code}
      data-flag={code}
      className={cn("h-4 w-6 shrink-0 rounded-[2px] object-cover", className)}
    />
  );
}
