// "Acknowledgments": the open-source projects the application is built on.
import { ExternalLink as ExternalLinkIcon, Heart } from "lucide-react";

import { Card, CardContent } from "../../components/ui/card";
import { ExternalLink } from "./ExternalLink";
import { SettingsSection } from "./SettingsSection";

interface Project {
  name: string;
  description: string;
  licence: string;
  site: string;
  source?: string;
}

export const PROJECTS: Project[] = [
  {
    name: "OpenVPN",
    description: "VPN tunneling solution",
    licence: "GPLv2",
    site: "https://openvpn.net/",
    source: "https://github.com/OpenVPN/openvpn",
  },
  { name: "MapLibre GL JS", description: "Interactive map rendering", licence: "BSD 3-Clause", site: "https://maplibre.org/" },
  // The map's remote dark style and its tiles (the build's default style address).
  { name: "OpenFreeMap", description: "Map basemap tiles", licence: "CC BY 3.0", site: "https://openfreemap.org/" },
  { name: "OpenStreetMap", description: "Map data", licence: "ODbL 1.0", site: "https://www.openstreetmap.org/copyright" },
];

// The shipped world outline (world-atlas) is drawn from Natural Earth's public-domain data.
export const ATTRIBUTION =
  "Map data © OpenStreetMap contributors, world outline from Natural Earth. Map tiles by OpenFreeMap, under CC BY 3.0.";

export function AcknowledgmentsSection() {
  return (
    <SettingsSection icon={Heart} iconClassName="text-red-500" title="Acknowledgments">
      <Card>
        <CardContent className="space-y-3 pt-6">
          <p className="text-sm text-muted-foreground">
            Vantory VPN is built with the help of these amazing open source projects:
          </p>
          <ul className="divide-y divide-border">
            {PROJECTS.map((project) => (
              <li key={project.name} className="flex items-start justify-between gap-3 py-3">
                <div className="min-w-0">
                  <p className="text-sm font-medium">{project.name}</p>
                  <p className="text-xs text-muted-foreground">{project.description}</p>
                  {project.source && (
                    <ExternalLink href={project.source} className="text-xs text-muted-foreground underline">
                      Source code
                    </ExternalLink>
                  )}
                </div>
                <div className="flex shrink-0 items-center gap-2">
                  <span className="rounded bg-secondary px-1.5 py-0.5 text-xs text-muted-foreground">{project.licence}</span>
                  <ExternalLink href={project.site} aria-label={`${project.name} website`} className="text-muted-foreground hover:text-foreground">
                    <ExternalLinkIcon aria-hidden="true" className="size-4" />
                  </ExternalLink>
                </div>
              </li>
            ))}
          </ul>
          <p className="text-xs text-muted-foreground">
            {ATTRIBUTION}
          </p>
        </CardContent>
      </Card>
    </SettingsSection>
  );
}
