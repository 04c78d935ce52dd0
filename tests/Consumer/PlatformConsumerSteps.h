/* What PlatformConsumerPei asks for, shared with the test that makes the same calls as scenario
   steps: the rail it sets and the fields of its SETUP_DATA copy. */
#pragma once

#define CONSUMER_RAIL_SLAVE_ADDRESS 0xC0
#define CONSUMER_RAIL_PAGE 0
#define CONSUMER_RAIL_VOUT_COMMAND 0x0100
#define CONSUMER_RAIL_OFFSET_MODE 0
#define CONSUMER_RAIL_OFFSET 0

#define CONSUMER_CLOCK1_FREQUENCY 10000
#define CONSUMER_CLOCK2_FREQUENCY 10000
#define CONSUMER_SPREAD_ENABLE 1
#define CONSUMER_SPREAD_AMOUNT 300
