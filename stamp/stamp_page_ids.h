/* Resource ids of the stamp filter's property page, shared by its resource script and code. */
#ifndef KORVANE_STAMP_PAGE_IDS_H
#define KORVANE_STAMP_PAGE_IDS_H

#define IDD_STAMP_PAGE 102        /* the page's dialog */
#define IDC_STAMP_SAMPLE 1019     /* its one push button, "&Sample" */
#define IDS_STAMP_PAGE_TITLE 1015 /* the page title */

#endif
