# Key faces: SVG toolkit, assets, remote pictures and every renderer.
keyloom_test(images_tests
  SOURCES
    unit/images/SvgWriterTest.cpp
    unit/images/ImageHashTest.cpp
    unit/images/ImageAssetsTest.cpp
    unit/images/RenderersTest.cpp
    unit/images/QueryImageCacheTest.cpp
    unit/images/AvatarURLTest.cpp
    unit/images/PictureTypeTest.cpp
  LIBS keyloom_toolcommon
  LABEL unit)
# The shipped assets are read from the built plug-in folder.
add_dependencies(images_tests keyloom_plugin_files keyloom_emoji)

# Downloads from a loopback content host, from several threads at once.
keyloom_test(images_remote_tests
  SOURCES loopback/RemoteImagesTest.cpp
  LIBS keyloom_fakewebapi keyloom_samplepictures
  LABEL threads)

# Every face kind through a real SVG renderer (rsvg-convert), with real avatars and emoji.
keyloom_test(images_render_tests
  SOURCES unit/images/FaceRenderTest.cpp
  LIBS keyloom_gallery
  LABEL unit)
add_dependencies(images_render_tests keyloom_plugin_files keyloom_emoji)
