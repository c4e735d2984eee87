# The client's own GStreamer plug-in folder: links to the Debian plug-ins that carry the elements of
# the client's own pipeline texts and of the hub's texts, and nothing else. The engine points
# GST_PLUGIN_SYSTEM_PATH at it, so GStreamer builds its registry from these alone at every start
# (a fraction of the time and memory of Debian's whole folder), and a hub text that names any
# other element is refused like every text that cannot be built. Keep README.md's list in step.
set(TESSURA_GST_PLUGINS
  coreelements        # queue, capsfilter, tee, identity, fakesink
  app                 # appsrc, appsink
  udp                 # udpsrc, udpsink
  tcp                 # multisocketsink (the video link to the camera host)
  rtp                 # RTP payloaders and depayloaders (H.264, Opus, JPEG, raw)
  rtpmanager          # rtpbin, rtpjitterbuffer
  x264                # x264enc
  openh264            # openh264enc, openh264dec
  videoparsersbad     # h264parse
  mpegtsmux           # mpegtsmux, atscmux (hub texts that carry the picture in MPEG-TS: the "mmux" muxer)
  opus                # opusenc, opusdec
  jpeg                # jpegenc, jpegdec
  videoconvertscale   # videoconvert, videoscale
  videobox            # videobox
  videocrop           # videocrop
  pango               # textoverlay (presenter name)
  gdkpixbuf           # gdkpixbufoverlay (pause picture, watermark)
  debugutilsbad       # watchdog
  audioconvert        # audioconvert
  audioresample       # audioresample
  volume              # volume
  videotestsrc        # videotestsrc (the presenter-name fitting measures on it)
)
# Loaded only when a text names an element that the folder above lacks: libav registers hundreds
# of codecs, which by itself costs most of a second and tens of megabytes at every start, while
# the client's own texts never name one of them.
set(TESSURA_GST_PLUGINS_ON_DEMAND
  libav               # avdec_h264, avenc_h264 and libav's other codecs
)
pkg_get_variable(TESSURA_GST_SYSTEM_PLUGIN_DIR gstreamer-1.0 pluginsdir)
# The folder of the programs that run from the build tree (the client, tests, benchmarks).
set(TESSURA_GST_PLUGIN_BUILD_DIR ${CMAKE_BINARY_DIR}/gstreamer-plugins)
set(TESSURA_GST_PLUGIN_ON_DEMAND_BUILD_DIR ${CMAKE_BINARY_DIR}/gstreamer-plugins-on-demand)
# The installed folder, under the library folder, as seen from the installed program's folder.
# GStreamer scans sub-folders too: the on-demand folder is a sibling.
set(TESSURA_GST_PLUGIN_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/tessura/gstreamer-1.0)
set(TESSURA_GST_PLUGIN_ON_DEMAND_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/tessura/gstreamer-1.0-on-demand)
file(RELATIVE_PATH TESSURA_GST_PLUGIN_INSTALL_FROM_BIN
     ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${TESSURA_GST_PLUGIN_INSTALL_DIR})
file(RELATIVE_PATH TESSURA_GST_PLUGIN_ON_DEMAND_INSTALL_FROM_BIN
     ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${TESSURA_GST_PLUGIN_ON_DEMAND_INSTALL_DIR})
