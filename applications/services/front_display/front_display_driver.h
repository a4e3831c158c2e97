/**
 * @file front_display_driver.h
 * The front LED matrix's low-level driver: the chain of LED driver chips on OCTOSPI1 (frames
 * and configuration registers in the chain's serial format, sent by DMA) and the row scanning
 * (TIM5 line timer, TIM8 grey clock, SPI2 and a circular DMA into the 74HC595).
 *
 * Serial format: OCTOSPI1 writes on two lines, IO0 the chips' data and IO1 their latch enable
 * (LE); each byte is four clocks, bits 6, 4, 2, 0 the data and bits 7, 5, 3, 1 the LE levels. A
 * 16-bit word is four bytes, most significant nibble first. A command is LE held high during
 * the last N clocks of a word, N being the command.
 *
 * The front display service is the only user; all state lives in `led_driver` and `led_scan`.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FRONT_DISPLAY_WIDTH 72U
#define FRONT_DISPLAY_HEIGHT 16U
#define FRONT_DISPLAY_FRAME_SIZE (FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT * 3U) /* 3456 */
#define FRONT_DISPLAY_PIXELS (FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT)          /* 1152 */
#define FRONT_DISPLAY_SPI_BUF_SIZE (FRONT_DISPLAY_PIXELS * 12U)                    /* 13824 */
#define FRONT_DISPLAY_SCAN_LINES 24U
/** Transfers completed after a start before the scan output comes on. */
#define FRONT_DISPLAY_START_FRAMES 10U
/** Vsync commands sent after a start at most. */
#define FRONT_DISPLAY_VSYNC_MAX 10U

/** The number of LE clocks of each command. */
typedef enum {
    LedDriverCmdNone = 0,
    LedDriverCmdDataLatch = 1,
    LedDriverCmdWriteCfg5Dbg = 2,
    LedDriverCmdVsync = 3,
    LedDriverCmdWriteCfg1 = 4,
    LedDriverCmdReadCfg1 = 5,
    LedDriverCmdWriteCfg2 = 6,
    LedDriverCmdReadCfg2 = 7,
    LedDriverCmdWriteCfg3 = 8,
    LedDriverCmdReadCfg3 = 9,
    LedDriverCmdWriteCfg4 = 10,
    LedDriverCmdReadCfg4 = 11,
    LedDriverCmdEnOp = 12,
    LedDriverCmdDisOp = 13,
    LedDriverCmdPreactive = 14,
    LedDriverCmdMbist = 15,
} LedDriverCommand;

/* The chips' configuration registers (least significant field first). */
typedef union {
    struct {
        uint16_t reserved_0_3 : 4;
        uint16_t data_mapping_en : 2;
        uint16_t reserved_6_7 : 2;
        uint16_t scan_line : 5; /**< scan lines - 1 */
        uint16_t reserved_13_15 : 3;
    };
    uint16_t raw;
} LedDriverCfg1;

typedef union {
    struct {
        uint16_t igain : 8;
        uint16_t i_div4n : 1;
        uint16_t text_ghost_opt_dis : 1;
        uint16_t blanking : 5;
        uint16_t reserved_15 : 1;
    };
    uint16_t raw;
} LedDriverCfg2;

typedef union {
    struct {
        uint16_t test_cfg : 2;
        uint16_t up_sel : 1;
        uint16_t reserved_3 : 1;
        uint16_t pwm_add : 4;
        uint16_t reg_en : 1;
        uint16_t reserved_9_11 : 3;
        uint16_t test_12_14 : 3;
        uint16_t reserved_15 : 1;
    };
    uint16_t raw;
} LedDriverCfg3;

typedef union {
    struct {
        uint16_t mapping_en : 1;
        uint16_t reserved_1_13 : 13;
        uint16_t pwm_add_en : 1;
        uint16_t reserved_15 : 1;
    };
    uint16_t raw;
} LedDriverCfg4;

typedef void (*FrontDisplayDriverCallback)(void* context);

typedef struct {
    uint8_t spi_buf[FRONT_DISPLAY_SPI_BUF_SIZE]; /**< the encoded frame; also register writes */
    uint16_t gamma_lut[256];
    uint16_t index_lut[FRONT_DISPLAY_PIXELS];
    uint32_t dma_channel;
    volatile uint32_t refresh_count; /**< transfers completed since start, held at 11 */
    volatile uint32_t vsync_count;   /**< Vsync commands sent since start, at most 10 */
    FrontDisplayDriverCallback load_done_callback;
    void* callback_context;
} FrontDisplayDriver;

/** A node of the DMA's linked list: the registers it reloads, in the controller's order. */
typedef struct {
    uint32_t cbr1;
    uint32_t csar;
    uint32_t cllr;
} FrontDisplayScanLinkNode;

typedef struct {
    FrontDisplayScanLinkNode dma_link_node;
    uint32_t dma_channel;
    uint8_t scan_order_table[FRONT_DISPLAY_SCAN_LINES];
} FrontDisplayScan;

extern FrontDisplayDriver led_driver;
extern FrontDisplayScan led_scan;

/** Each nibble's bits moved to the even positions (the data line's bits of a byte). */
extern const uint8_t interleave_lut[16];
extern const uint8_t display_scan_table[FRONT_DISPLAY_SCAN_LINES];

/** Clears `led_driver`, builds the lookup tables, sets up OCTOSPI1 and its DMA channel and
 *  writes the chips' configuration registers. */
void front_display_driver_init(uint8_t brightness);
/** The start sequence: eleven blank frames, the scan output on with the last. */
void front_display_driver_start(void);
/** Encodes the 3456-byte frame and arms its transfer for the next end of a scan cycle. */
void front_display_driver_send_frame(const uint8_t* frame);
/** Regenerates the gamma table (effective from the next encoded frame). */
void front_display_driver_set_brightness(uint8_t brightness);
void front_display_driver_set_update_callback(FrontDisplayDriverCallback callback, void* context);
/** Stops and frees the DMA channel, resets and switches off OCTOSPI1 and its I/O manager and
 *  makes the three pins inputs. */
void front_display_driver_deinit(void);

/** From the line timer's interrupt: the Vsync command while fewer than 10 were sent. */
void front_display_driver_vsync_trig(void);
/** From the line timer's interrupt: the armed frame transfer starts. */
void front_display_driver_send_buf_start(void);

void front_display_scan_init(void);
void front_display_scan_start(void);
void front_display_scan_deinit(void);
/** The scan table: `display_scan_table` (on) or the blank one. */
void front_display_scan_output_enable(bool on);
/** Arms the scan cycle's end: the scan DMA's block-complete interrupt. */
void front_display_scan_arm_cycle_end(void);

/* The encoding steps (also for the benchmark). */
void front_display_driver_build_index_lut(uint16_t* lut);
void front_display_driver_build_gamma_lut(uint16_t* lut, uint8_t brightness);
void front_display_driver_encode(uint8_t* out, const uint8_t* frame, const uint16_t* gamma,
                                 const uint16_t* index);

/** The line timer's interrupt (its own vector). */
void TIM5_IRQHandler(void);

#ifdef __cplusplus
}
#endif
