#!/usr/bin/env python3
"""Peak memory of a GraphQL query whose reply is large, against the reply cap.

A loopback HTTP server in this process streams each reply a MiB at a time (it never holds one
whole); a child Python process imports the module, makes a LedraDataProvider on a settings file
that points at the server, runs `token_info` (or a query of calls, with move_as_dict()) once and
reports its peak resident set: the high-water mark (VmHWM), started again just before the query
(/proc/self/clear_refs), so that what the process took before (its start, the module's import)
does not hide the query's peak. Its resident set just before the query (the interpreter, the
module, the provider's runtime) is taken off, and so is what the result holds (a token's texts:
only a long name holds much; the objects of a dict of calls): what remains is the query's own
peak, compared with the cap and with a valid reply of the same size as the non-JSON one. A child
whose resident set passes --max-gb (8 by default) is stopped there, and its figures are shown as
"more than" (">"); one that dies shows "died".

Cases (sizes for --scale 1):
  chunked past the cap   a reply of unannounced length (chunked) running past the 1 GiB cap
  non-JSON, 1000 MiB     a reply with its length in the head that is not JSON
  valid, 1000 MiB        the reference: a valid reply ({"data":{"tokenInfo":null}} and blanks)
  0xFF, 1000 MiB         bytes 0xFF with the length in the head: not UTF-8, each byte is U+FFFD,
                         three bytes of text
  0xFF chunked, 1000 MiB the same without its length
  Latin-1 200, 1000 MiB  bytes 0xFF, `Content-Type: application/json; charset=iso-8859-1`: each
                         byte is two bytes of text
  Latin-1 500, 1000 MiB  the same with the status 500 (refused whatever it holds)
  UTF-16LE BOM, 1000 MiB a UTF-16LE byte-order mark, then bytes 0xFF: three bytes of text for two
  [0,0,...], 1000 MiB    a valid token whose extra field (one the token does not have) holds
                         the number 0 over and over; the cases below to "error path key" are
                         the test service's /shaped replies (tests/servers/graphql_server.py)
  [{},{},...], 1000 MiB  the same with empty objects
  [{"a":0},...], 1000 MiB the same with objects of one member
  nested 124 deep, ...   the same with lists nested as deep as the reader takes there
  extra string, ...      the same with one long string
  name string (valid)    a valid token whose name is one long string (the result holds it)
  decimals string, ...   a long string where the token's decimals (a number) belongs: it fails
  error message, ...     a GraphQL error whose message is one long string
  many errors, ...       a GraphQL errors list of small errors ({"message":"e"}) over and over
  error path key, ...    a GraphQL error whose path holds one long key
  pool calls [0,0,...]   uniswap_v3_pool_calls with move_as_dict(), whose one call's arguments
                         (data) hold {"amounts":[0,0,...]}: the dict of the arguments is the result
  market calls [0,0,...] the same with compound_v2_market_calls: the arguments' compact JSON text
                         is the result
  pool calls [1e15,...], market calls [1e15,...]
                         the same holding 1e15 over and over, 1000000000000000.0 in compact JSON
  pool calls nested 120, market calls nested 120
                         the same whose one call's arguments are objects of 24 members in
                         descending key order nested 120 deep around a long string
                         ({"z":{"z":"xx...","y":0,...},"y":0,...}); "nested 0": the one object
  pool calls descending keys, market calls descending keys
                         the same whose one call's arguments are one object of small members
                         whose keys come in descending order ({"k99999999":0,"k99999998":0,...})
  pool calls [0,0,...], bad from; market calls [0,0,...], bad from
                         pool calls [0,0,...] and market calls [0,0,...] whose "from" column
                         comes after the arguments and is not an address: the query fails once
                         the reply is read
  pool calls [0,0,...], bad block; market calls [0,0,...], bad block
                         the same with a "blockNumber" that is a text after the arguments: the
                         reply does not read
  pool calls nested 120, bad from; market calls descending keys, bad block
                         the same failures after arguments whose objects come out of key order
  market calls descending lists, market calls descending lists, bad block
                         descending keys whose values are lists of 13 zeros: an object that mostly
                         holds lists (written again in order once read before the objects left as
                         they stand were marked in their text; now put in order where it stands)
  market calls descending large lists (and pool calls descending large lists, bad from;
  market calls descending large lists, bad block)
                         descending keys whose values are lists of 300 zeros (601 bytes): one
                         object of large members alone
  pool calls chains, market calls chains (and pool calls chains, bad from; market calls chains,
  bad block)             arguments {"w":[c,c,...]}, each c 118 objects {"b":...,"":0} nested around
                         {"b":[0,0,...],"":0} (250 zeros): many small objects out of key order,
                         each left as it stands, 11 bytes of text besides the one it holds
  cap off, 2 GiB junk    max-reply-bytes = 0, a 2 GiB reply that is not JSON, length in the head
  cap off, 2 GiB chunked the same without its length
  cap off, 2 GiB valid   the reference for the two above

Run one module against another (each case runs alone; the big ones need about 6 GB free while
the module before the fix is measured, and the costly replies before their fix take 20 to 45
times the cap: run those at --scale 0.0625 or 0.25):

  .venv/bin/python bench/ledra/reply_memory.py --module-dir build/release/python \\
      [--before /path/to/main/build/release/python] [--scale 0.0625] [--cases valid,non-JSON]

Not part of `make bench`: it moves up to about 24 GiB through the loopback per module (a few
minutes each at --scale 1) and needs several GB of free memory.

Measured (query peak in GB; x cap: against the cap, or the reply's size where the cap is off;
x valid: against the valid reply of the same size, the 1000 MiB one for the replies under the
cap), before and after the body was decoded while it arrives, its text counted against the cap
and only the head of a reply refused for its status kept. At --scale 1 (a 1 GiB cap):

  case                      before GB  x cap x valid   after GB  x cap x valid
  chunked past the cap           1.08   1.00    1.02       1.08   1.00    1.02
  non-JSON, 1000 MiB             1.05   0.98    1.00       1.05   0.98    1.00
  valid, 1000 MiB                1.05   0.98    1.00       1.05   0.98    1.00
  0xFF, 1000 MiB                 5.14   4.79    4.89       1.08   1.00    1.02
  0xFF chunked, 1000 MiB         5.14   4.79    4.89       1.08   1.00    1.02
  Latin-1 200, 1000 MiB          3.15   2.93    2.99       1.08   1.00    1.02
  Latin-1 500, 1000 MiB          3.15   2.93    2.99       0.00   0.00    0.00
  UTF-16LE BOM, 1000 MiB         3.15   2.93    2.99       1.08   1.00    1.02
  cap off, 2 GiB junk            2.15   1.00    1.00       2.15   1.00    1.00
  cap off, 2 GiB chunked         2.22   1.03    1.03       2.15   1.00    1.00
  cap off, 2 GiB valid           2.15   1.00    1.00       2.15   1.00    1.00

At --scale 0.0625 (a 64 MiB cap, 62.5 MiB replies; the first query's own start-up, about 4 MiB
whatever the reply, is 0.06 of the cap here):

  case                      before GB  x cap x valid   after GB  x cap x valid
  chunked past the cap           0.07   1.05    1.02       0.07   1.05    1.02
  non-JSON, 1000 MiB             0.07   1.03    1.00       0.07   1.03    1.00
  valid, 1000 MiB                0.07   1.03    1.00       0.07   1.03    1.00
  0xFF, 1000 MiB                 0.35   5.25    5.09       0.07   1.06    1.02
  0xFF chunked, 1000 MiB         0.38   5.72    5.54       0.07   1.05    1.02
  Latin-1 200, 1000 MiB          0.20   2.99    2.90       0.07   1.05    1.02
  Latin-1 500, 1000 MiB          0.20   2.98    2.89       0.00   0.06    0.06
  UTF-16LE BOM, 1000 MiB         0.20   2.98    2.89       0.07   1.05    1.02
  cap off, 2 GiB junk            0.14   1.03    1.00       0.14   1.03    1.00
  cap off, 2 GiB chunked         0.20   1.53    1.49       0.14   1.03    1.00
  cap off, 2 GiB valid           0.14   1.03    1.00       0.14   1.03    1.00

The replies whose JSON is costly to hold or to quote, before and after their fix (x cap: the
query's peak, less what its result's texts hold, against the cap; x valid: against the valid
reply of 1000 MiB). "died": the child was killed by SIGSEGV; ">": stopped past 8 GB.
At --scale 0.0625 (a 64 MiB cap, 62.5 MiB replies):

  case                           before GB  x cap x valid   after GB  x cap x valid
  [0,0,...], 1000 MiB                 1.41  20.94   22.14       0.06   0.96    0.99
  [{},{},...], 1000 MiB               1.41  20.94   22.14       0.06   0.96    0.99
  [{"a":0},...], 1000 MiB             2.88  42.93   45.39       0.06   0.96    0.99
  nested 124 deep, 1000 MiB           1.63  24.31   25.70       0.06   0.97    0.99
  extra string, 1000 MiB              0.13   1.91    2.02       0.06   0.97    0.99
  name string (valid), 1000 MiB       0.13   1.92    2.03       0.06   0.96    0.99
  decimals string, 1000 MiB           0.52   7.78    8.22       0.13   1.95    2.00
  error message, 1000 MiB             0.39   5.82    6.15       0.13   1.94    1.99
  many errors, 1000 MiB               died      -       -       0.06   0.96    0.99
  error path key, 1000 MiB            0.39   5.82    6.15       0.13   1.94    2.00

At --scale 0.25 (a 256 MiB cap, 250 MiB replies):

  case                           before GB  x cap x valid   after GB  x cap x valid
  [0,0,...], 1000 MiB                 5.63  20.97   21.65       0.26   0.98    1.00
  [{},{},...], 1000 MiB               5.63  20.97   21.65       0.26   0.98    1.00
  [{"a":0},...], 1000 MiB            >8.00 >29.80  >30.78       0.26   0.98    1.00
  nested 124 deep, 1000 MiB           6.53  24.34   25.14       0.26   0.98    1.00
  extra string, 1000 MiB              0.52   1.95    2.01       0.26   0.98    1.00
  name string (valid), 1000 MiB       0.52   1.95    2.01       0.26   0.98    1.00
  decimals string, 1000 MiB           2.10   7.81    8.06       0.52   1.95    2.00
  error message, 1000 MiB             1.57   5.85    6.04       0.52   1.95    2.00
  many errors, 1000 MiB              >8.00 >29.81  >30.78       0.26   0.98    1.00
  error path key, 1000 MiB            1.57   5.85    6.04       0.52   1.95    2.00

The queries of calls, before and after their arguments were kept as their text (the peak read
from the high-water mark started again before the query, less what the returned dict holds; at
the small caps a first query's own start-up, about 3 MiB, is in every figure, the valid reply's
as well):

  --scale 0.0078125 (8 MiB cap)    before GB  x cap x valid   after GB  x cap x valid
  valid, 1000 MiB                       0.01   1.34    1.00       0.01   1.38    1.00
  pool calls [0,0,...]                  0.46  55.13   41.00       0.01   1.41    1.02
  market calls [0,0,...]                0.34  40.51   30.13       0.02   2.30    1.67
  pool calls [1e15,...]                 0.14  16.10   11.97       0.01   1.44    1.05
  market calls [1e15,...]               0.17  20.08   14.93       0.01   1.42    1.03

  --scale 0.03125 (32 MiB cap)
  pool calls [0,0,...]                  1.84  54.80   51.31       0.04   1.08    1.01
  market calls [0,0,...]                1.35  40.17   37.62       0.07   1.98    1.84
  pool calls [1e15,...]                 0.53  15.77   14.76       0.04   1.11    1.04
  market calls [1e15,...]               0.57  17.01   15.93       0.04   1.09    1.02

  --scale 0.0625 (64 MiB cap)
  pool calls [0,0,...]                  3.67  54.74   53.59       0.07   1.03    1.01
  market calls [0,0,...]                2.66  39.64   38.80       0.13   1.93    1.89
  pool calls [1e15,...]                 1.05  15.71   15.38       0.07   1.06    1.03
  market calls [1e15,...]               1.10  16.46   16.11       0.07   1.03    1.01

  --scale 0.25 (256 MiB cap)
  pool calls [0,0,...]                 >8.00 >29.80  >30.17       0.27   0.99    1.00
  market calls [0,0,...]               >8.02 >29.87  >30.24       0.51   1.89    1.91
  pool calls [1e15,...]                 4.20  15.66   15.86       0.27   1.02    1.03
  market calls [1e15,...]               4.31  16.04   16.24       0.27   0.99    1.00

The queries of calls whose arguments nest objects out of key order, before and after an object
that mostly holds nested ones was left in place and the text written in order once at the end
(s: the call's seconds; the memory is unchanged):

  --scale 0.03125 (32 MiB cap)    before GB  x cap x valid      s   after GB  x cap x valid      s
  pool calls nested 0                  0.10   3.04    2.83   0.26       0.10   3.03    2.85   0.23
  pool calls nested 120                0.10   3.04    2.83   4.56       0.10   3.03    2.86   0.23
  market calls nested 0                0.10   3.04    2.82   0.22       0.10   3.03    2.85   0.29
  market calls nested 120              0.10   3.05    2.83   4.66       0.10   3.03    2.86   0.37

  --scale 0.25 (256 MiB cap)
  pool calls nested 0                  0.79   2.94    2.98   1.90       0.79   2.94    2.98   1.99
  pool calls nested 120                0.79   2.94    2.98  62.84       0.79   2.94    2.98   2.13
  market calls nested 0                0.79   2.94    2.98   1.93       0.79   2.94    2.98   1.91
  market calls nested 120              0.79   2.94    2.98  66.56       0.79   2.94    2.98   2.11

(The one object alone takes three times the cap as it did: the reply's text, the arguments' text
and the copy of the long string's member that sorting it in place sets aside.)

The queries of calls whose arguments fill the reply, out of key order or followed by a column
that fails, before and after the arguments' text was grown in a mapping of its own (a string
doubling its buffer held the old one and its copy at once), merging set the shorter run aside
and writing objects in order gave back what it had copied. A failing call returns nothing, so
its figure is its whole peak; a valid one's is less its result, which holds about the
arguments' text. Before, a long text's last growth, the merge's first run and the second text
of objects written in order each took up to another cap; after, a failing call takes the reply's
text and the arguments' text, and besides them at most half an object sorted in place:

  --scale 0.0625 (64 MiB cap)                     before GB  x cap      s   after GB  x cap      s
  market calls [0,0,...]                               0.13   1.93   1.01       0.07   1.03   0.85
  pool calls nested 0                                  0.20   2.99   0.53       0.07   1.03   0.37
  pool calls nested 120                                0.20   2.98   0.55       0.07   1.05   0.32
  market calls nested 0                                0.20   2.98   0.58       0.07   1.03   0.30
  market calls nested 120                              0.20   2.99   0.57       0.07   1.05   0.29
  pool calls descending keys                           0.22   3.27   7.46       0.07   1.07   6.60
  market calls descending keys                         0.19   2.78   4.11       0.10   1.47   3.90
  pool calls [0,0,...], bad from                       0.20   2.91   0.94       0.13   2.01   0.79
  market calls [0,0,...], bad from                     0.20   2.91   0.91       0.14   2.01   0.84
  pool calls [0,0,...], bad block                      0.20   2.91   1.62       0.13   2.01   1.41
  market calls [0,0,...], bad block                    0.20   2.91   1.50       0.14   2.01   1.41
  pool calls nested 120, bad from                      0.27   3.96   0.42       0.14   2.03   0.27
  market calls descending keys, bad block              0.25   3.76   4.07       0.16   2.45   4.06
  market calls descending lists                        0.15   2.23   1.46       0.14   2.12   1.37
  market calls descending lists, bad block             0.22   3.21   1.87       0.21   3.10   1.85

  --scale 0.25 (256 MiB cap)
  market calls [0,0,...]                               0.51   1.89   7.80       0.27   0.99   6.85
  pool calls nested 0                                  0.79   2.94   2.27       0.27   0.99   1.28
  pool calls nested 120                                0.79   2.94   2.19       0.27   0.99   1.33
  market calls nested 0                                0.79   2.94   2.09       0.27   0.99   1.15
  market calls nested 120                              0.79   2.94   2.13       0.27   1.00   1.23
  pool calls descending keys                           0.60   2.22  31.37       0.27   1.01  30.37
  market calls descending keys                         0.65   2.41  16.88       0.38   1.43  15.54
  pool calls [0,0,...], bad from                       0.77   2.87   3.90       0.53   1.97   3.50
  market calls [0,0,...], bad from                     0.77   2.87   3.64       0.53   1.97   3.17
  pool calls [0,0,...], bad block                      0.77   2.87   6.28       0.53   1.97   5.75
  market calls [0,0,...], bad block                    0.77   2.87   6.12       0.53   1.97   5.64
  pool calls nested 120, bad from                      1.05   3.92   1.83       0.53   1.97   1.20
  market calls descending keys, bad block              0.91   3.39  17.39       0.65   2.41  16.32
  market calls descending lists                        0.59   2.19   6.31       0.55   2.07   5.24
  market calls descending lists, bad block             0.85   3.16   7.66       0.82   3.04   7.09

(The other calls' cases are as they were: pool calls [0,0,...] and the [1e15,...] ones 0.99 to
1.06. An object of small members out of key order sets aside, while it is sorted, the smaller of
two runs, which in the passes before the last is about half of it: so 2.41 to 2.45 for a call
that then fails. One that mostly holds small containers, noted and written again once in order
(which is faster than sorting it where it stands), has its second text beside the first whole,
as its copied spans are too short to give back pages: three times the cap for a call that then
fails.)

The queries of calls whose arguments are chains of small objects out of key order, before and
after an object left as it stands was marked in its text rather than noted (its record, its
members' starts and its large members' extents took about 64 bytes for each, in vectors grown by
doubling, where each adds 11 bytes of text) and the runs of small members of one were sorted
where they stand; an object that mostly holds small containers is now sorted where it stands
too, half of it set aside and an index of an eighth of it, rather than written out once more. A
failing call returns nothing, so its figure is its whole peak; a valid one's is less its result
(the pool calls' dicts hold many times the arguments' text, and the peak comes as they are made):

  --scale 0.03125 (32 MiB cap)                    before GB  x cap      s   after GB  x cap      s
  pool calls chains                                    0.05   1.45   3.44       0.05   1.46   3.29
  market calls chains                                  0.29   8.74   1.23       0.04   1.17   0.86
  pool calls chains, bad from                          0.33   9.71   1.21       0.07   2.15   0.78
  market calls chains, bad block                       0.33   9.72   2.18       0.07   2.15   1.43
  market calls descending lists                        0.07   2.19   0.87       0.06   1.70   0.84
  market calls descending lists, bad block             0.11   3.16   1.06       0.09   2.67   1.22
  pool calls nested 120                                0.04   1.12   0.23       0.04   1.12   0.16
  market calls nested 120                              0.04   1.13   0.22       0.04   1.13   0.22
  pool calls nested 120, bad from                      0.07   2.10   0.20       0.07   2.10   0.23

  --scale 0.0625 (64 MiB cap)
  pool calls chains                                    0.09   1.39   6.32       0.09   1.40   5.95
  market calls chains                                  0.50   7.52   3.06       0.07   1.08   1.85
  pool calls chains, bad from                          0.57   8.49   3.16       0.14   2.06   2.03
  market calls chains, bad block                       0.57   8.50   3.13       0.14   2.06   2.73
  market calls descending lists                        0.14   2.12   1.55       0.11   1.63   1.54
  market calls descending lists, bad block             0.21   3.10   2.24       0.18   2.61   2.34
  pool calls nested 120                                0.07   1.05   0.35       0.07   1.05   0.41
  market calls nested 120                              0.07   1.05   0.35       0.07   1.05   0.35
  pool calls nested 120, bad from                      0.14   2.03   0.38       0.14   2.03   0.34

  --scale 0.25 (256 MiB cap)
  pool calls chains                                    0.36   1.34  30.60       0.36   1.34  24.78
  market calls chains                                  2.01   7.47  13.59       0.27   1.02  10.47
  pool calls chains, bad from                          2.27   8.45  12.74       0.54   1.99   8.17
  market calls chains, bad block                       2.27   8.45  15.30       0.54   2.02  11.88
  market calls descending lists                        0.55   2.07   7.64       0.42   1.58   8.75
  market calls descending lists, bad block             0.82   3.04  12.59       0.69   2.56  11.82

(The seconds vary by a fifth or more from run to run on the shared machine: the descending lists
measured again side by side, three times at a 64 MiB cap, took 1.35 to 1.39 s before and 1.22 to
1.27 s after, failing 1.79 to 1.83 s and 1.69 to 1.75 s; at 256 MiB 7.39 and 7.62 s before, 6.81
and 7.67 s after. The other cases run as they did. Before objects that mostly hold nested ones
were left as they stand at all (983d89b), the chains at a 32 MiB cap took 2.00x the cap for
market calls and 2.98x for the failing calls, in 8 to 10 s.)

The queries of calls whose arguments are one object of large members alone in descending key
order (lists of 601 bytes), at 79feceb, just before and after such an object was sorted where it
stands rather than left as it stands and written again in order once read: that second text
gave nothing back as it was written (its members come in an order that empties no page of the
first), so a call that then fails held the reply's text and both; now it holds the reply's text,
the arguments' and at most a third of them set aside. The descending lists of 13 zeros, sorted
the same way, set aside a third where they set aside half (x cap; the valid calls less their
result):

                                                  79feceb  before   after
  --scale 0.03125 (32 MiB cap)
  market calls descending large lists                2.16    2.11    1.47
  pool calls descending large lists, bad from        3.13    3.09    2.45
  market calls descending large lists, bad block     3.13    3.09    2.45
  market calls descending lists                              1.71    1.51
  market calls descending lists, bad block                   2.68    2.49

  --scale 0.0625 (64 MiB cap)
  market calls descending large lists                2.08    2.06    1.40
  pool calls descending large lists, bad from        3.05    3.03    2.38
  market calls descending large lists, bad block     3.06    3.03    2.38

  --scale 0.25 (256 MiB cap)
  market calls descending large lists                2.03    2.01    1.35
  pool calls descending large lists, bad from        3.01    2.99    2.33
  market calls descending large lists, bad block     3.01    2.99    2.33
  market calls descending lists                              1.58    1.39
  market calls descending lists, bad block                   2.56    2.36

(The other calls' cases are as they were, within 0.1 MiB at a 32 MiB cap, and so are their
seconds, which vary by a fifth from run to run.)
"""
import argparse
import collections
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "servers"))
sys.path.insert(0, str(ROOT / "tests" / "python"))
import graphql_server  # noqa: E402  (the test service: the costly replies of /shaped)
from provider_support import MEMORY_QUERIES  # noqa: E402  (the queries, as the reply memory test makes them)
MIB = 1 << 20
GIB = 1 << 30

NULL_TOKEN = b'{"data":{"tokenInfo":null}}'
PIECE = 1 * MIB


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        route, _, query = self.path.partition("?")
        q = {k: v[0] for k, v in urllib.parse.parse_qs(query, encoding="latin-1").items()}
        size, chunked = int(q["bytes"]), q.get("chunked") == "1"
        if route == "/shaped":  # the test service's costly replies, made the same way
            depth = int(q["depth"]) if "depth" in q else None
            _value, size, pieces = graphql_server.shaped(q["shape"], size, depth=depth)
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            try:
                for piece in pieces:
                    self.wfile.write(piece)
            except (BrokenPipeError, ConnectionResetError):
                pass
            return
        if route == "/valid":
            head, filler = NULL_TOKEN, b" " * PIECE
        elif route == "/fill":  # `start` (a byte-order mark), then the byte `fill` over and over
            filler = bytes([int(q["fill"], 16)]) * PIECE
            head = q.get("start", "").encode("latin-1") or filler
        else:
            head, filler = b"junk", (b"junk " * (PIECE // 5 + 1))[:PIECE]
        self.send_response(int(q.get("status", "200")))
        self.send_header("Content-Type", "application/json" + (f"; charset={q['charset']}" if "charset" in q else ""))
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(size))
        self.end_headers()
        try:
            sent = 0
            while sent < size:
                piece = (head if sent == 0 else filler)[:size - sent]
                if chunked:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                else:
                    self.wfile.write(piece)
                sent += len(piece)
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client stopped reading: a reply past the cap


class Server(ThreadingHTTPServer):
    daemon_threads = True


# The peak is read as soon as the call returns: the outcome's text (a repr of a long result is a
# copy of it) is not the query's. `held` is what the result's texts hold; `seconds`, the call's
# time.
# The query is argv[3]: token_info, or a query of calls whose result is moved into a dict (the
# call includes move_as_dict()), whose objects are then what it holds.
CHILD = r'''
import json, sys, time
sys.path.insert(0, sys.argv[1])
from orv_sdk import ledra
''' + MEMORY_QUERIES + r'''
def memory(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])

p = ledra.LedraDataProvider(sys.argv[2])
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
own = memory("VmRSS")
result = error = None
start = time.perf_counter()
try:
    result = CALLS[sys.argv[3]]()
except Exception as e:
    error = e
seconds = time.perf_counter() - start
peak = memory("VmHWM")
if error is None:
    if isinstance(result, dict):
        held = objects_size(result, set())
        outcome = "ok: " + repr({k: v[:3] for k, v in result.items()})[:300]
    else:
        held = sum(sys.getsizeof(getattr(result, f)) for f in ("address", "name", "symbol")) if result else 0
        outcome = "ok: " + repr(result)
else:
    outcome, held = type(error).__name__ + ": " + str(error), 0
print(json.dumps({"own": own * 1024, "peak": peak * 1024, "held": held, "seconds": seconds, "outcome": outcome[:300]}))
'''


Case = collections.namedtuple("Case", "name route size chunked cap bound valid query", defaults=("token",))

# name: the /shaped reply
SHAPES = {
    "[0,0,...]": "numbers",
    "[{},{},...]": "objects",
    '[{"a":0},...]': "keyed-objects",
    "nested 124 deep": "nested",
    "extra string": "string",
    "name string (valid)": "name",
    "decimals string": "decimals",
    "error message": "message",
    "many errors": "errors",
    "error path key": "path-key",
}.items()

# name: the /shaped reply to a query of calls whose one row's arguments hold [0,0,...] or
# [1e15,...] (written 1000000000000000.0 in compact JSON), or objects of 24 members in descending
# key order nested 120 deep around a long string (or the one such object alone), or one object of
# small members in descending key order, or a list of chains of small objects out of key order;
# or [0,0,...] followed by a "from" that is not an address or a "blockNumber" that is a text (the
# query fails); and the query
CALL_SHAPES = {
    "pool calls [0,0,...]": ("pool-calls", "pool-calls"),
    "market calls [0,0,...]": ("market-calls", "market-calls"),
    "pool calls [1e15,...]": ("pool-calls-floats", "pool-calls"),
    "market calls [1e15,...]": ("market-calls-floats", "market-calls"),
    "pool calls nested 0": ("pool-calls-nested&depth=0", "pool-calls"),
    "pool calls nested 120": ("pool-calls-nested&depth=120", "pool-calls"),
    "market calls nested 0": ("market-calls-nested&depth=0", "market-calls"),
    "market calls nested 120": ("market-calls-nested&depth=120", "market-calls"),
    "pool calls descending keys": ("pool-calls-descending", "pool-calls"),
    "market calls descending keys": ("market-calls-descending", "market-calls"),
    "pool calls [0,0,...], bad from": ("pool-calls-bad-from", "pool-calls"),
    "market calls [0,0,...], bad from": ("market-calls-bad-from", "market-calls"),
    "pool calls [0,0,...], bad block": ("pool-calls-bad-block", "pool-calls"),
    "market calls [0,0,...], bad block": ("market-calls-bad-block", "market-calls"),
    "pool calls nested 120, bad from": ("pool-calls-nested-bad-from&depth=120", "pool-calls"),
    "market calls descending keys, bad block": ("market-calls-descending-bad-block", "market-calls"),
    "market calls descending lists": ("market-calls-descending-lists", "market-calls"),
    "market calls descending lists, bad block": ("market-calls-descending-lists-bad-block", "market-calls"),
    "market calls descending large lists": ("market-calls-descending-large", "market-calls"),
    "pool calls descending large lists, bad from": ("pool-calls-descending-large-bad-from", "pool-calls"),
    "market calls descending large lists, bad block": ("market-calls-descending-large-bad-block", "market-calls"),
    "pool calls chains": ("pool-calls-chains", "pool-calls"),
    "market calls chains": ("market-calls-chains", "market-calls"),
    "pool calls chains, bad from": ("pool-calls-chains-bad-from", "pool-calls"),
    "market calls chains, bad block": ("market-calls-chains-bad-block", "market-calls"),
}.items()


# name: the /shaped reply to all_token_info whose name column is long and the others hold one
# token: what the records of a column take while it is read, before the reply fails
RECORD_SHAPES = {
    'token names ["",...]': "token-names",
    "token names [null,...]": "token-names-null",
}.items()


def cases(scale):
    s = lambda n: int(n * scale)
    cap = s(GIB)
    # cap None: the default; bound: what the peak is compared with (the cap, or the reply's size
    # where there is none); valid: the valid reply the peak is compared with.
    return [
        Case("chunked past the cap", "/junk", s(GIB + GIB // 4), True, None, cap, "valid, 1000 MiB"),
        Case("non-JSON, 1000 MiB", "/junk", s(1000 * MIB), False, None, cap, "valid, 1000 MiB"),
        Case("valid, 1000 MiB", "/valid", s(1000 * MIB), False, None, cap, "valid, 1000 MiB"),
        Case("0xFF, 1000 MiB", "/fill?fill=ff", s(1000 * MIB), False, None, cap, "valid, 1000 MiB"),
        Case("0xFF chunked, 1000 MiB", "/fill?fill=ff", s(1000 * MIB), True, None, cap, "valid, 1000 MiB"),
        Case("Latin-1 200, 1000 MiB", "/fill?fill=ff&charset=iso-8859-1", s(1000 * MIB), False, None, cap,
             "valid, 1000 MiB"),
        Case("Latin-1 500, 1000 MiB", "/fill?fill=ff&charset=iso-8859-1&status=500", s(1000 * MIB), False, None,
             cap, "valid, 1000 MiB"),
        Case("UTF-16LE BOM, 1000 MiB", "/fill?fill=ff&start=%FF%FE", s(1000 * MIB), False, None, cap,
             "valid, 1000 MiB"),
        # Replies under the cap whose JSON is costly to hold as a tree or to quote (see /shaped
        # in tests/servers/graphql_server.py).
        *(Case(f"{name}, 1000 MiB", f"/shaped?shape={shape}", s(1000 * MIB), False, None, cap, "valid, 1000 MiB")
          for name, shape in SHAPES),
        *(Case(f"{name}, 1000 MiB", f"/shaped?shape={shape}", s(1000 * MIB), False, None, cap, "valid, 1000 MiB",
               query) for name, (shape, query) in CALL_SHAPES),
        *(Case(f"{name}, 1000 MiB", f"/shaped?shape={shape}", s(1000 * MIB), False, None, cap, "valid, 1000 MiB",
               "all-tokens") for name, shape in RECORD_SHAPES),
        Case("cap off, 2 GiB junk", "/junk", s(2 * GIB), False, 0, s(2 * GIB), "cap off, 2 GiB valid"),
        Case("cap off, 2 GiB chunked", "/junk", s(2 * GIB), True, 0, s(2 * GIB), "cap off, 2 GiB valid"),
        Case("cap off, 2 GiB valid", "/valid", s(2 * GIB), False, 0, s(2 * GIB), "cap off, 2 GiB valid"),
    ]


def run_case(module_dir, base, directory, route, size, chunked, cap, default_cap, max_bytes, query):
    settings = pathlib.Path(directory) / "settings.toml"
    path, _, extra = route.partition("?")
    text = f'[proxy]\nurl = "{base}{path}?bytes={size}&chunked={int(chunked)}&{extra}"\nstall-timeout = 60\n'
    max_reply = default_cap if cap is None else cap
    text += f"max-reply-bytes = {max_reply}\n"
    settings.write_text(text)
    env = {k: v for k, v in os.environ.items() if not k.startswith("LEDRA_")}
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(module_dir), str(settings), query], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    # A module that takes tens of times the cap is stopped before it takes the machine.
    largest, stopped = 0, False
    while child.poll() is None:
        rss = resident(child.pid)
        largest = max(largest, rss)
        if rss > max_bytes:
            child.kill()
            stopped = True
            break
        time.sleep(0.01)
    out, err = child.communicate()
    if stopped:
        return {"own": 0, "peak": largest, "held": 0, "outcome": f"stopped past {max_bytes / 1e9:.1f} GB",
                "stopped": True}
    if child.returncode != 0:
        ended = f"killed by signal {-child.returncode}" if child.returncode < 0 else f"exit {child.returncode}"
        return {"own": 0, "peak": 0, "held": 0, "outcome": f"child failed ({ended}): " + err.strip()[-300:],
                "failed": True}
    return json.loads(out)


def resident(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


WIDTH = 50


def query_peak(r):
    """The query's peak less the process's own memory and what its result's texts hold."""
    return r["peak"] - r["own"] - r.get("held", 0)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--module-dir", default=str(ROOT / "build" / "release" / "python"))
    parser.add_argument("--before", help="a module directory to measure first, for the comparison")
    parser.add_argument("--scale", type=float, default=1.0, help="all sizes and the cap times this")
    parser.add_argument("--cases", help="comma-separated words that pick cases by name (e.g. valid,chunked)")
    parser.add_argument("--max-gb", type=float, default=8.0,
                        help="a child whose resident set passes this many GB is stopped (default 8)")
    args = parser.parse_args()

    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{server.server_address[1]}"
    modules = ([("before", args.before)] if args.before else []) + [("after", args.module_dir)]
    chosen = cases(args.scale)
    if args.cases:
        words = args.cases.split(",")
        chosen = [c for c in chosen if any(w in c.name for w in words)]
    default_cap = int(GIB * args.scale)
    results = {}
    with tempfile.TemporaryDirectory() as directory:
        for c in chosen:
            for label, module_dir in modules:
                r = run_case(module_dir, base, directory, c.route, c.size, c.chunked, c.cap, default_cap,
                             int(args.max_gb * 1e9), c.query)
                results[(c.name, label)] = r
                print(f"{c.name:{WIDTH}} {label:6} query peak {query_peak(r) / 1e9:6.2f} GB "
                      f"(process {r['peak'] / 1e9:5.2f} GB, own {r['own'] / 1e9:4.2f} GB, "
                      f"{r.get('seconds', 0):.2f} s) "
                      f"/ {c.bound / 1e9:5.2f} GB = {query_peak(r) / c.bound:4.2f}x  -- {r['outcome'][:90]!r}",
                      flush=True)
    server.shutdown()

    # The query's peak against the cap (the reply's size where the cap is off) and against the
    # valid reply, and the call's seconds.
    print()
    # A child stopped for its size shows ">" and what it had reached; one that died, "died".
    print(f"{'case':{WIDTH}} " + " ".join(f"{label + ' GB':>10} {'x cap':>6} {'x valid':>7} {'s':>6}"
                                          for label, _ in modules))
    for c in chosen:
        cells = []
        for label, _ in modules:
            r = results[(c.name, label)]
            if r.get("failed"):
                cells.append(f"{'died':>10} {'-':>6} {'-':>7} {'-':>6}")
                continue
            q = query_peak(r)
            mark = ">" if r.get("stopped") else ""
            valid = results.get((c.valid, label))
            vq = query_peak(valid) if valid and not valid.get("failed") else None
            cells.append(f"{mark + format(q / 1e9, '.2f'):>10} {mark + format(q / c.bound, '.2f'):>6} "
                         + (f"{mark + format(q / vq, '.2f'):>7}" if vq else f"{'-':>7}")
                         + (f" {'-':>6}" if r.get("stopped") else f" {r['seconds']:6.2f}"))
        print(f"{c.name:{WIDTH}} " + " ".join(cells))


if __name__ == "__main__":
    main()
