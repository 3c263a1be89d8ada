# Debian's packages, each behind one imported target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)

pkg_check_modules(CJSON REQUIRED IMPORTED_TARGET libcjson)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(SOUNDTOUCH REQUIRED IMPORTED_TARGET soundtouch)
pkg_check_modules(SAMPLERATE REQUIRED IMPORTED_TARGET samplerate)
pkg_check_modules(SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)
pkg_check_modules(KISSFFT REQUIRED IMPORTED_TARGET kissfft-float)
pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)
if(KIVO_WITH_FAAD2 OR KIVO_BENCH)
  pkg_check_modules(FAAD REQUIRED IMPORTED_TARGET faad2)
endif()
pkg_check_modules(WEBRTC_APM REQUIRED IMPORTED_TARGET webrtc-audio-processing)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)  # stb_vorbis is in libstb
pkg_check_modules(VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile)  # Ogg Vorbis wider than stereo

# yaml-cpp 0.7 names its target yaml-cpp; later versions yaml-cpp::yaml-cpp.
if(TARGET yaml-cpp AND NOT TARGET yaml-cpp::yaml-cpp)
  add_library(yaml-cpp::yaml-cpp ALIAS yaml-cpp)
endif()

# Reference libraries that tests and benchmarks compare against; never linked
# into the library.
if(KIVO_BUILD_TESTS OR KIVO_BENCH)
  pkg_check_modules(AUBIO REQUIRED IMPORTED_TARGET GLOBAL aubio)
endif()
if(KIVO_BENCH)
  pkg_check_modules(RUBBERBAND REQUIRED IMPORTED_TARGET GLOBAL rubberband)
  pkg_check_modules(VORBISFILE REQUIRED IMPORTED_TARGET GLOBAL vorbisfile)
endif()
