// A user's picture from the session cache, or the first letter of their name
// on a coloured disc when there is no picture or it cannot be loaded. Voice
// rows and chat messages draw their avatars with this one component.

import { useState } from "preact/hooks";
import { usableBorderColor } from "../../store/normalize";
import type { User } from "../../store/types";
import { useImageSlot } from "../imageSlot";
import { useModels } from "../models";

export interface AvatarProps {
  user: User;
  /** The avatar's path in the session cache, if any. */
  path: string | null;
  /** Voice rows only: a quiet member's avatar is veiled, a speaker's ringed. */
  speaking?: boolean;
  /** False: the letter disc only, no picture is asked for. */
  pictures?: boolean;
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

export function Avatar({ user, path, speaking, pictures = true }: AvatarProps) {
  const { host, imageLog } = useModels();
  const url = pictures ? host.cacheUrl(path ?? user.avatar) : null;
  const slot = useImageSlot(url);
  const [failedUrl, setFailedUrl] = useState<string | null>(null);
  const border = usableBorderColor(user);
  const style = border ? { borderColor: border } : undefined;
  const showImage = url !== null && failedUrl !== url;
  return (
    <span
      class="hud-avatar"
      data-speaking={speaking === undefined ? undefined : speaking ? "1" : "0"}
      data-bordered={border ? "1" : "0"}
      style={style}
      aria-hidden="true"
    >
      {showImage ? (
        // Without a slot yet the image waits its turn, drawn as an empty disc.
        slot.src !== null && (
          <img
            src={slot.src}
            alt=""
            draggable={false}
            onLoad={() => {
              slot.done();
              imageLog.report("avatar", url, "loaded");
            }}
            onError={() => {
              slot.done();
              imageLog.report("avatar", url, "failed");
              setFailedUrl(url);
            }}
          />
        )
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
