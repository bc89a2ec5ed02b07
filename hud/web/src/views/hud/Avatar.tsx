// A member's picture from the session cache, or the first letter of their
// name on a coloured disc when there is no picture or it cannot be loaded.

import { useState } from "preact/hooks";
import { usableBorderColor } from "../../store/normalize";
import type { User } from "../../store/types";
import { useModels } from "../models";

export interface AvatarProps {
  user: User;
  /** The avatar's path in the session cache, if any. */
  path: string | null;
  speaking: boolean;
}

function initial(name: string): string {
  const first = [...name.trim()][0];
  return first ? first.toUpperCase() : "?";
}

/** A stable hue per user so that letter discs are told apart. */
function hueOf(id: string): number {
  let h = 0;
  for (let i = 0; i < id.length; i++) h = (h * 31 + id.charCodeAt(i)) % 360;
  return h;
}

export function Avatar({ user, path, speaking }: AvatarProps) {
  const { host, imageLog } = useModels();
  const url = host.cacheUrl(path ?? user.avatar);
  const [failedUrl, setFailedUrl] = useState<string | null>(null);
  const border = usableBorderColor(user);
  const style = border ? { borderColor: border } : undefined;
  const showImage = url !== null && failedUrl !== url;
  return (
    <span
      class="hud-avatar"
      data-speaking={speaking ? "1" : "0"}
      data-bordered={border ? "1" : "0"}
      style={style}
      aria-hidden="true"
    >
      {showImage ? (
        <img
          src={url}
          alt=""
          draggable={false}
          onLoad={() => imageLog.report("avatar", url, "loaded")}
          onError={() => {
            imageLog.report("avatar", url, "failed");
            setFailedUrl(url);
          }}
        />
      ) : (
        <span
          class="hud-avatar-letter"
          style={{ backgroundColor: `hsl(${hueOf(user.id)} 45% 38%)` }}
        >
          {initial(user.name)}
        </span>
      )}
    </span>
  );
}
