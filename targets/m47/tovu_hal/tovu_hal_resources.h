/**
 * @file tovu_hal_resources.h
 * The pins of the board, and the early set-up of the GPIO ports and the external-interrupt lines.
 */
#pragma once

#include "tovu_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The board's pins (port and number, use; 917: the Wi-Fi/Bluetooth co-processor). */
// clang-format off
extern const GpioPin gpio_audio_en;                    /* PC7 amplifier control */
extern const GpioPin gpio_917_swo;                     /* PC7 917 boot/trace (= gpio_audio_en) */
extern const GpioPin gpio_i2s_sd;                      /* PA10 SAI1 data */
extern const GpioPin gpio_i2s_sck;                     /* PA8 SAI1 bit clock */
extern const GpioPin gpio_i2s_fs;                      /* PA9 SAI1 frame sync */
extern const GpioPin gpio_front_display_dclk_ospi_clk; /* PB10 LED chain clock (OCTOSPI CLK) */
extern const GpioPin gpio_front_display_le_ospi_d1;    /* PB0 LED chain latch (OCTOSPI D1) */
extern const GpioPin gpio_front_display_sdi_ospi_d0;   /* PB1 LED chain data (OCTOSPI D0) */
extern const GpioPin gpio_front_display_gclk;          /* PB2 LED grey-scale clock */
extern const GpioPin gpio_front_display_scan_latch;    /* PA1 row-scan register latch */
extern const GpioPin gpio_front_display_scan_clk;      /* PB13 row-scan register clock */
extern const GpioPin gpio_front_display_scan_sdi;      /* PC1 row-scan register data */
extern const GpioPin gpio_front_display_power_en;      /* PB12 front power enable, power-good */
extern const GpioPin gpio_i2c_sda;                     /* PB9 I2C1 data */
extern const GpioPin gpio_i2c_scl;                     /* PB8 I2C1 clock */
extern const GpioPin gpio_back_display_vcc_en;         /* PA0 back OLED panel supply enable */
extern const GpioPin gpio_back_display_fr;             /* PC5 back OLED frame (tearing) signal */
extern const GpioPin gpio_back_display_dc;             /* PC4 back OLED data/command select */
extern const GpioPin gpio_back_display_cs;             /* PA6 back OLED chip select */
extern const GpioPin gpio_back_display_spi_sclk;       /* PA5 SPI1 clock */
extern const GpioPin gpio_back_display_spi_sdin;       /* PA7 SPI1 data out */
extern const GpioPin gpio_ucpd_cc2;                    /* PB15 USB-C CC2 */
extern const GpioPin gpio_ucpd_cc1;                    /* PA15 USB-C CC1 */
extern const GpioPin gpio_usb_dp;                      /* PA12 USB D+ */
extern const GpioPin gpio_usb_dm;                      /* PA11 USB D- */
extern const GpioPin gpio_sd_card_cmd;                 /* PD2 card command */
extern const GpioPin gpio_sd_card_ck;                  /* PC12 card clock */
extern const GpioPin gpio_sd_card_d3;                  /* PC11 card data 3 */
extern const GpioPin gpio_sd_card_d2;                  /* PC10 card data 2 */
extern const GpioPin gpio_sd_card_d1;                  /* PC9 card data 1 */
extern const GpioPin gpio_sd_card_d0;                  /* PC8 card data 0 */
extern const GpioPin gpio_bq25798_irq;                 /* PC0 charger interrupt */
extern const GpioPin gpio_917_irq;                     /* PC6 917 interrupt */
extern const GpioPin gpio_917_rst;                     /* PA4 917 reset */
extern const GpioPin gpio_usart2_rx;                   /* PA3 917 boot loader RX */
extern const GpioPin gpio_usart2_tx;                   /* PA2 917 boot loader TX */
extern const GpioPin gpio_usart1_cts;                  /* PB4 917 link CTS */
extern const GpioPin gpio_usart1_rts;                  /* PB3 917 link RTS */
extern const GpioPin gpio_usart1_rx;                   /* PB7 917 link RX */
extern const GpioPin gpio_usart1_tx;                   /* PB6 917 link TX */
extern const GpioPin gpio_log_usart_rx;                /* PC2 log console receive */
extern const GpioPin gpio_log_usart_tx;                /* PC3 log console transmit */
// clang-format on

/** Clocks of GPIO ports A to J on; EXTI0 to EXTI15 enabled at NVIC priority 10. */
void tovu_hal_resources_init_early(void);
// clang-format on

/** Clocks of GPIO ports A to J off (ports held in reset). */
void tovu_hal_resources_deinit_early(void);

#ifdef __cplusplus
}
#endif
