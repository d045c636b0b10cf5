// The client-log lines of the naked surface stream readers (GBK).
#pragma once

#define RM2_NAKED_READ_ERROR \
    "\xb6\xc1\xc8\xa1\xce\xc4\xbc\xfe:%s \xb7\xa2\xc9\xfa\xb4\xed\xce\xf3 w=%d  h=%d pitch=%d attrib=%d"

namespace surface {

// Largest w and h the readers accept.
inline constexpr int kNakedMaxSide = 2048;

// "读取文件:%s 发生错误 w=%d  h=%d pitch=%d attrib=%d": a head the readers
// refuse (file-handle reader; the stream name is empty there).
inline constexpr char kNakedReadError[] = RM2_NAKED_READ_ERROR;
// "*error:读取文件:%s 发生错误 w=%d  h=%d pitch=%d attrib=%d": the same from
// the VFile reader, with the stream's path.
inline constexpr char kNakedReadErrorV[] = "*error:" RM2_NAKED_READ_ERROR;
// "创建图象失败: filepath=%s  w=%d  h=%d pitch=%d attrib=%d": Display refused
// the surface (VFile reader).
inline constexpr char kNakedCreateFailed[] =
    "\xb4\xb4\xbd\xa8\xcd\xbc\xcf\xf3\xca\xa7\xb0\xdc: filepath=%s  w=%d  h=%d pitch=%d attrib=%d";

} // namespace surface

#undef RM2_NAKED_READ_ERROR
