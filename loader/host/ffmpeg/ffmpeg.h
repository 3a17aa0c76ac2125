// FFmpeg, opened when a movie or a compressed track is first played rather than at start-up:
// most games never play one, and the libraries with everything they pull in cost more to load
// than all the rest of start-up. The functions the loader calls are resolved into one table.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

// Every FFmpeg function the loader calls.
#define TOV_FFMPEG_FUNCTIONS(F)                                                                    \
    F(av_channel_layout_compare)                                                                   \
    F(av_channel_layout_copy)                                                                      \
    F(av_channel_layout_default)                                                                   \
    F(av_channel_layout_uninit)                                                                    \
    F(av_dict_free)                                                                                \
    F(av_dict_set_int)                                                                             \
    F(av_find_best_stream)                                                                         \
    F(av_frame_alloc)                                                                              \
    F(av_frame_free)                                                                               \
    F(av_frame_unref)                                                                              \
    F(av_free)                                                                                     \
    F(av_freep)                                                                                    \
    F(av_image_check_size)                                                                         \
    F(av_image_fill_arrays)                                                                        \
    F(av_image_get_linesize)                                                                       \
    F(av_malloc)                                                                                   \
    F(av_max_alloc)                                                                                \
    F(av_mallocz)                                                                                  \
    F(av_packet_alloc)                                                                             \
    F(av_packet_free)                                                                              \
    F(av_packet_unref)                                                                             \
    F(av_pix_fmt_desc_get)                                                                         \
    F(av_read_frame)                                                                               \
    F(av_rescale_q)                                                                                \
    F(av_seek_frame)                                                                               \
    F(av_strdup)                                                                                   \
    F(avcodec_alloc_context3)                                                                      \
    F(avcodec_find_decoder)                                                                        \
    F(avcodec_flush_buffers)                                                                       \
    F(avcodec_free_context)                                                                        \
    F(avcodec_open2)                                                                               \
    F(avcodec_parameters_to_context)                                                               \
    F(avcodec_receive_frame)                                                                       \
    F(avcodec_send_packet)                                                                         \
    F(avformat_alloc_context)                                                                      \
    F(avformat_close_input)                                                                        \
    F(avformat_find_stream_info)                                                                   \
    F(avformat_open_input)                                                                         \
    F(avformat_seek_file)                                                                          \
    F(avio_alloc_context)                                                                          \
    F(avio_context_free)                                                                           \
    F(swr_alloc_set_opts2)                                                                         \
    F(swr_convert)                                                                                 \
    F(swr_free)                                                                                    \
    F(swr_get_out_samples)                                                                         \
    F(swr_init)                                                                                    \
    F(sws_freeContext)                                                                             \
    F(sws_getCachedContext)                                                                        \
    F(sws_getCoefficients)                                                                         \
    F(sws_getContext)                                                                              \
    F(sws_isSupportedInput)                                                                        \
    F(sws_scale)                                                                                   \
    F(sws_setColorspaceDetails)

namespace tov::host::ffmpeg {

struct Functions {
#define TOV_FFMPEG_POINTER(name) decltype(&::name) name;
    TOV_FFMPEG_FUNCTIONS(TOV_FFMPEG_POINTER)
#undef TOV_FFMPEG_POINTER
};

// Opens the libraries and resolves the table the first time it is called; true when every
// library and function is there, and FFmpeg's single allocations are then capped at what a
// picture at the bound needs (media_limits.h). Otherwise it writes once to the log what is
// missing and answers false from then on. Any thread.
bool load() noexcept;
// True once load() has succeeded. Until then no FFmpeg object exists, so there is none to free.
bool loaded() noexcept;
// The table; only once load() has answered true.
const Functions &ff() noexcept;

// The library files, most basic first: libavutil, libswresample, libswscale, libavcodec and
// libavformat by the sonames of the headers the loader was built with.
inline constexpr int kLibraryCount = 5;
// Tests: the files the next load() opens instead (null: the system's), forgetting the outcome of
// an earlier load. Not while another thread may be loading.
void useLibraries(const char *const *files) noexcept;

} // namespace tov::host::ffmpeg
