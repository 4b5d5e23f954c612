// Stands for the host's library at link time only: the plug-in is linked
// against this library of the same SONAME (libavisynth.so.11), so that it
// names the host's library as needed and binds to the copy the host has
// loaded, even where the host opened it privately (RTLD_LOCAL). It is never
// installed or loaded: the plug-in carries no search path to it.

#include "avisynth/avs_abi.h"

extern "C" {

int avs_add_function(AVS_ScriptEnvironment*, const char*, const char*, AVS_ApplyFunc, void*) {
  return -1;
}
AVS_Clip* avs_new_c_filter(AVS_ScriptEnvironment*, AVS_FilterInfo**, AVS_Value, int) {
  return nullptr;
}
void avs_set_to_clip(AVS_Value*, AVS_Clip*) {}
void avs_release_clip(AVS_Clip*) {}
AVS_VideoFrame* avs_get_frame(AVS_Clip*, int) {
  return nullptr;
}
const char* avs_clip_get_error(AVS_Clip*) {
  return nullptr;
}
void avs_release_video_frame(AVS_VideoFrame*) {}
AVS_VideoFrame* avs_new_video_frame_p(AVS_ScriptEnvironment*, const AVS_VideoInfo*,
                                      const AVS_VideoFrame*) {
  return nullptr;
}
int avs_get_pitch_p(const AVS_VideoFrame*, int) {
  return 0;
}
int avs_get_row_size_p(const AVS_VideoFrame*, int) {
  return 0;
}
int avs_get_height_p(const AVS_VideoFrame*, int) {
  return 0;
}
const uint8_t* avs_get_read_ptr_p(const AVS_VideoFrame*, int) {
  return nullptr;
}
uint8_t* avs_get_write_ptr_p(const AVS_VideoFrame*, int) {
  return nullptr;
}
const AVS_Map* avs_get_frame_props_ro(AVS_ScriptEnvironment*, const AVS_VideoFrame*) {
  return nullptr;
}
AVS_Map* avs_get_frame_props_rw(AVS_ScriptEnvironment*, AVS_VideoFrame*) {
  return nullptr;
}
int64_t avs_prop_get_int(AVS_ScriptEnvironment*, const AVS_Map*, const char*, int, int*) {
  return 0;
}
int avs_prop_set_int(AVS_ScriptEnvironment*, AVS_Map*, const char*, int64_t, int) {
  return 1;
}
int avs_prop_set_float(AVS_ScriptEnvironment*, AVS_Map*, const char*, double, int) {
  return 1;
}
int avs_prop_set_data(AVS_ScriptEnvironment*, AVS_Map*, const char*, const char*, int, int) {
  return 1;
}
int avs_check_version(AVS_ScriptEnvironment*, int) {
  return -1;
}
char* avs_save_string(AVS_ScriptEnvironment*, const char*, int) {
  return nullptr;
}

}  // extern "C"
