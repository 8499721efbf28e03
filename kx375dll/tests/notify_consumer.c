/* An outside C program of libkx375: it registers for device notifications,
   then only sleeps until it has seen an arrival and a removal (at most 10 s),
   prints what it was called with and returns from main with the notification
   still registered, as such programs do. */
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <time.h>

#include "kx375dll/kx375.h"

static pthread_t mainThread;
static atomic_int arrivals;
static atomic_int removalsPending;
static atomic_int removals;
static atomic_int onMainThread;

static void onDevice(uint32_t event) {
    if (pthread_equal(pthread_self(), mainThread)) {
        atomic_fetch_add(&onMainThread, 1);
    }
    if (event == 3) {
        atomic_fetch_add(&arrivals, 1);
    } else if (event == 1) {
        atomic_fetch_add(&removalsPending, 1);
    } else if (event == 0) {
        atomic_fetch_add(&removals, 1);
    }
}

int main(void) {
    mainThread = pthread_self();
    if (!KX375SetDeviceNotify(0, NULL, onDevice)) {
        fprintf(stderr, "KX375SetDeviceNotify failed\n");
        return 2;
    }
    printf("registered\n");
    fflush(stdout);
    const struct timespec tick = {0, 50 * 1000 * 1000};
    for (int i = 0; i < 200 && (atomic_load(&arrivals) == 0 || atomic_load(&removals) == 0); ++i) {
        nanosleep(&tick, NULL);
    }
    printf("arrival %d removal-pending %d removal %d on-main-thread %d\n", atomic_load(&arrivals),
           atomic_load(&removalsPending), atomic_load(&removals), atomic_load(&onMainThread));
    return 0;
}
