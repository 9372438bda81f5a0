/* The C interface between the client and the transfer engine library. The engine posts
 * three-item messages (type name, message bytes, payload) through the post function it is
 * given; the client calls one entry point per message it sends. */
#ifndef VELMORA_ENGINE_ABI_H
#define VELMORA_ENGINE_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum VelmObjectType {
    VELM_OBJECT_NULL = 0,
    VELM_OBJECT_STRING = 1, /* NUL-terminated UTF-8 */
    VELM_OBJECT_BYTES = 2,
    VELM_OBJECT_ARRAY = 3
} VelmObjectType;

/* A native message object. The receiver copies what it keeps before the post returns. */
typedef struct VelmObject {
    int32_t type;
    union {
        const char* as_string;
        struct {
            intptr_t length;
            const uint8_t* values;
        } as_bytes;
        struct {
            intptr_t length;
            struct VelmObject** values;
        } as_array;
    } value;
} VelmObject;

/* Returns 1 when the message was queued, 0 when the port is unknown or the object malformed. */
typedef int8_t (*VelmPostFn)(int64_t port_id, VelmObject* message);

typedef void (*VelmPreparePortFn)(VelmPostFn post, int64_t port_id);
typedef void (*VelmStartFn)(void);
typedef void (*VelmSendSignalFn)(const uint8_t* message, uintptr_t message_len,
                                 const uint8_t* payload, uintptr_t payload_len);

#ifdef __cplusplus
}
#endif

#endif
