/* Resource ids of the test page that exercises the property page base. */
#ifndef KF_TEST_PAGE_IDS_H
#define KF_TEST_PAGE_IDS_H

#define IDD_TEST_PAGE 200
#define IDC_TEST_BUTTON 201
#define IDS_TEST_TITLE 300
#define IDD_MISSING 299 /* no such dialog */
#define IDS_MISSING 399 /* no such string */

#endif
