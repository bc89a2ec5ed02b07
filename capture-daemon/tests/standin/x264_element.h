/* tirnx264enc, the libx264 element of the Windows stand-in encoder. */
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

/* Registers "tirnx264enc" (rank none: only the stand-in asks for it). */
gboolean tirn_x264_enc_register(GstPlugin *plugin);

G_END_DECLS
