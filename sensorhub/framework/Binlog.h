#pragma once

// Structured log records: the argument packers, the start-up of Vigil's log channel on the host's
// structured-log endpoint, and the level and persistence that follow the power state.

#include <cstdint>

#include "kit/devices/binlog.h"

// Argument buffers of PLX_binlog_log: {u8 summary, u8 count, items {u8 kind, u8 size, value}};
// a string item carries the text's address. Each fills `out` and returns it.
uint8_t* binlog_pack_empty(uint8_t out[2]);
uint8_t* binlog_pack_str(uint8_t out[12], const char* s);
uint8_t* binlog_pack_u32(uint8_t out[8], uint32_t a);
uint8_t* binlog_pack_u32_u32(uint8_t out[14], uint32_t a, uint32_t b);
uint8_t* binlog_pack_u32_u32_u32(uint8_t out[20], uint32_t a, uint32_t b, uint32_t c);
uint8_t* binlog_pack_u32_str(uint8_t out[18], uint32_t a, const char* s);
uint8_t* binlog_pack_str_str(uint8_t out[22], const char* s, const char* t);
uint8_t* binlog_pack_str_u32(uint8_t out[18], const char* s, uint32_t a);
uint8_t* binlog_pack_str_str_u32(uint8_t out[28], const char* s, const char* t, uint32_t a);
uint8_t* binlog_pack_str_str_u32_u32_u32(uint8_t out[40], const char* s, const char* t, uint32_t a,
                                         uint32_t b, uint32_t c);
uint8_t* binlog_pack_str_u32_u32(uint8_t out[24], const char* s, uint32_t a, uint32_t b);
uint8_t* binlog_pack_str_u32_u32_u32(uint8_t out[30], const char* s, uint32_t a, uint32_t b,
                                     uint32_t c);
uint8_t* binlog_pack_str_u32_str_u32(uint8_t out[34], const char* s, uint32_t a, const char* t,
                                     uint32_t b);
uint8_t* binlog_pack_str_u32_str_u32_u32(uint8_t out[40], const char* s, uint32_t a, const char* t,
                                         uint32_t b, uint32_t c);
uint8_t* binlog_pack_ptr_str(uint8_t out[22], uint64_t p, const char* s);

// One record on Vigil's channel; nothing until the channel is set up.
void VGL_binlog_log(uint32_t level, const char* format, uint8_t* arguments);
// The same at the channel's default level (4).
void VGL_binlog_log_default(const char* format, uint8_t* arguments);

// Sets the channel up over the host's structured-log endpoint (8); called once by the start-up.
void VGL_binlog_init();
// The channel's notify threshold in bytes, the ring's capacity, and whether it is set up.
bool VGL_binlog_ready();
uint32_t VGL_binlog_threshold();
uint32_t VGL_binlog_capacity();
void VGL_binlog_set_threshold(uint32_t threshold);
// Property 224 of the application service: the awake and sleep levels, under the log lock.
void VGL_binlog_levels(uint8_t* awake, uint8_t* sleep);
void VGL_binlog_set_levels(uint8_t awake, uint8_t sleep);

// What the power hook and the resume do, exposed for the start-up and for tests.
void VGL_binlog_power_transition(uint32_t oldState, uint32_t newState);
void VGL_binlog_resume();
bool VGL_binlog_suspended();
bool VGL_binlog_persistent();
