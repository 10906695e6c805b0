# The watermark's face: the WOFF2 file that scripts/fetch-inter keeps in .deps/
# (fetched here when it is missing), turned into TrueType in the build tree
# and linked into the program's read-only data.
set(inter_dir ${PROJECT_SOURCE_DIR}/.deps/inter-ui-4.1.1)
if(NOT EXISTS ${inter_dir}/Inter-SemiBold.woff2)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/fetch-inter RESULT_VARIABLE fetch_failed)
  if(fetch_failed)
    message(FATAL_ERROR "The watermark face is missing and could not be fetched: run scripts/setup")
  endif()
endif()
find_program(WOFF2_DECOMPRESS woff2_decompress REQUIRED)

set(face_dir ${CMAKE_CURRENT_BINARY_DIR}/face)
set(face_ttf ${face_dir}/Inter-SemiBold.ttf)
add_custom_command(OUTPUT ${face_ttf}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${face_dir}
  COMMAND ${CMAKE_COMMAND} -E copy ${inter_dir}/Inter-SemiBold.woff2 ${face_dir}/Inter-SemiBold.woff2
  COMMAND ${WOFF2_DECOMPRESS} ${face_dir}/Inter-SemiBold.woff2
  DEPENDS ${inter_dir}/Inter-SemiBold.woff2
  COMMENT "Decompressing the watermark face")

# The digest goes into the source so that a compiler cache never hands back
# an object holding other bytes.
file(SHA256 ${inter_dir}/Inter-SemiBold.woff2 face_digest)
set(face_source ${CMAKE_CURRENT_BINARY_DIR}/watermark_face.cpp)
file(WRITE ${face_source}.in "// Generated: the watermark face, from WOFF2 file ${face_digest}.
#include <cstddef>
#include <cstdint>
#include <span>

namespace marlun::decode {

__asm__(\".section .rodata\\n\"
        \".balign 16\\n\"
        \".hidden marlun_watermark_face\\n\"
        \"marlun_watermark_face:\\n\"
        \".incbin \\\"${face_ttf}\\\"\\n\"
        \".hidden marlun_watermark_face_end\\n\"
        \"marlun_watermark_face_end:\\n\"
        \".previous\\n\");
extern \"C\" const std::uint8_t marlun_watermark_face[];
extern \"C\" const std::uint8_t marlun_watermark_face_end[];

std::span<const std::uint8_t> watermark_font_bytes() {
  return {marlun_watermark_face, static_cast<std::size_t>(marlun_watermark_face_end - marlun_watermark_face)};
}

}  // namespace marlun::decode
")
configure_file(${face_source}.in ${face_source} COPYONLY)
set_source_files_properties(${face_source} PROPERTIES OBJECT_DEPENDS ${face_ttf})
