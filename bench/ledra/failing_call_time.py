#!/usr/bin/env python3
r"""Time of a token_info call that fails on a hostile reply, with API keys side by side: one a
reply cannot mimic cheaply (32 letters and digits), one whose first 16 bytes are backslashes,
which a reply full of backslashes, escapes or the key's own first bytes can seem to begin over
and over, and long keys that repeat one character, a percent sign or two letters 1,024 or 4,096
bytes over before 12 letters and digits, which a reply of that unit begins again at every place.
How long a failing call takes must not depend on which key the settings hold: each key's ratio
to the alphanumeric key's time on the same reply is printed beside its time.

Each call runs in a fresh child process (so that one that runs past --timeout can be stopped and
reported, not waited for) against the test service's /shaped route (tests/servers/graphql_server.py),
with the call log on (LEDRA_LOG), which gets a line for the failure as the exception does. Only
the call is timed, not the child's start-up. The cap (max-reply-bytes) is set well above the
replies, so that each is read and fails for what it holds.

Replies, each of the --sizes as sent:
  GraphQL error      a GraphQL error whose message is the fill over and over
  20 GraphQL errors  20 of them, which share the size
  mistyped field     the token's decimals, a string of the fill where a number belongs
  not JSON           a plain body of the fill
  not JSON, http://  the same after a leading "http://"
Fills (in a JSON string, the text the string holds; the service writes JSON's escapes), each
reply the same for both keys:
  x                  a reference no key form begins with (the x keys' unit)
  ab                 the ab keys' unit
  \                  backslashes (also the backslash key's first character)
  %                  percent signs (the start of a percent-encoded byte; the % keys' unit)
  &#                 the start of an HTML character reference
  \u                 the start of a JSON \u escape
  alnum[0]           the alphanumeric key's first character
  alnum[:11]+!       that key's first 11 bytes, then a byte that ends any match
  bs[:11]+!          the backslash key's first 11 bytes (backslashes), then such a byte

  .venv/bin/python bench/ledra/failing_call_time.py --module-dir build/release/python \
      [--sizes 1,16,64] [--timeout 60] [--replies error,field] [--fills '\,%'] [--keys 'x,ab']

Not part of `make bench`: before the fix some calls take minutes (use --timeout).

Measured before the fix, at --sizes 1 --timeout 30 (seconds per call; "> 30": stopped at the
timeout; ratio: the backslash key's time over the alphanumeric key's on the same reply):

  reply              fill             MiB     alphanumeric key  16 backslashes + 16    ratio
  GraphQL error      x                  1                0.016                0.018      1.1
  GraphQL error      \                  1                0.027                 > 30 > 1100.8
  GraphQL error      %                  1                0.031                0.032      1.0
  GraphQL error      &#                 1                0.031                0.023      0.8
  GraphQL error      \u                 1                0.021                0.035      1.7
  GraphQL error      alnum[0]           1                0.055                0.019      0.3
  GraphQL error      alnum[:11]+!       1                0.039                0.017      0.5
  GraphQL error      bs[:11]+!          1                0.033                0.342     10.4
  mistyped field     x                  1                0.035                0.040      1.1
  mistyped field     \                  1                0.097                 > 30  > 308.3
  mistyped field     %                  1                0.101                0.101      1.0
  mistyped field     &#                 1                0.065                0.053      0.8
  mistyped field     \u                 1                0.089                0.136      1.5
  mistyped field     alnum[0]           1                0.085                0.040      0.5
  mistyped field     alnum[:11]+!       1                0.074                0.042      0.6
  mistyped field     bs[:11]+!          1                0.083                1.726     20.9
  not JSON           x                  1                0.007                0.006      0.8
  not JSON           \                  1                0.009                 > 30 > 3374.8
  not JSON           %                  1                0.016                0.009      0.5
  not JSON           &#                 1                0.008                0.009      1.1
  not JSON           \u                 1                0.008                0.006      0.7
  not JSON           alnum[0]           1                0.006                0.010      1.7
  not JSON           alnum[:11]+!       1                0.009                0.006      0.7
  not JSON           bs[:11]+!          1                0.006                0.012      1.9
  not JSON, http://  x                  1                0.015                0.019      1.2
  not JSON, http://  \                  1                0.031                 > 30  > 961.5
  not JSON, http://  %                  1                0.035                0.031      0.9
  not JSON, http://  &#                 1                0.007                0.007      0.9
  not JSON, http://  \u                 1                0.026                0.030      1.1
  not JSON, http://  alnum[0]           1                0.036                0.019      0.5
  not JSON, http://  alnum[:11]+!       1                0.026                0.018      0.7
  not JSON, http://  bs[:11]+!          1                0.031                0.323     10.3

Before the fix the backslash fills did not end in minutes: the time grew with the reply's size
(GraphQL error: 2.9 s at 16 KiB, 6.6 s at 32 KiB, 12.7 s at 64 KiB, 24.7 s at 128 KiB; at 64 KiB,
mistyped field 47 s, not JSON 23 s, not JSON after http:// 27 s).

After the fix (redaction matches a run of backslashes in one step and reads only as far past
what a message shows as a bound allows; only the quoted pieces of a reply are redacted), at
--sizes 1,16,64 --timeout 120; the mistyped field filled with backslashes costs more for both
keys, as its JSON holds an escape per character:

  reply              fill             MiB     alphanumeric key  16 backslashes + 16    ratio
  GraphQL error      x                  1                0.013                0.009      0.7
  GraphQL error      \                  1                0.016                0.016      1.0
  GraphQL error      %                  1                0.009                0.008      0.9
  GraphQL error      &#                 1                0.008                0.008      0.9
  GraphQL error      \u                 1                0.014                0.012      0.9
  GraphQL error      alnum[0]           1                0.006                0.009      1.5
  GraphQL error      alnum[:11]+!       1                0.006                0.008      1.2
  GraphQL error      bs[:11]+!          1                0.015                0.014      0.9
  mistyped field     x                  1                0.009                0.007      0.8
  mistyped field     \                  1                0.035                0.033      0.9
  mistyped field     %                  1                0.009                0.011      1.1
  mistyped field     &#                 1                0.010                0.007      0.7
  mistyped field     \u                 1                0.022                0.020      0.9
  mistyped field     alnum[0]           1                0.009                0.009      1.0
  mistyped field     alnum[:11]+!       1                0.011                0.008      0.8
  mistyped field     bs[:11]+!          1                0.034                0.036      1.0
  not JSON           x                  1                0.006                0.007      1.1
  not JSON           \                  1                0.006                0.006      1.0
  not JSON           %                  1                0.005                0.007      1.3
  not JSON           &#                 1                0.008                0.008      1.0
  not JSON           \u                 1                0.007                0.006      0.8
  not JSON           alnum[0]           1                0.007                0.008      1.1
  not JSON           alnum[:11]+!       1                0.009                0.007      0.9
  not JSON           bs[:11]+!          1                0.008                0.008      1.0
  not JSON, http://  x                  1                0.007                0.011      1.6
  not JSON, http://  \                  1                0.007                0.007      0.9
  not JSON, http://  %                  1                0.010                0.007      0.7
  not JSON, http://  &#                 1                0.008                0.007      0.9
  not JSON, http://  \u                 1                0.006                0.007      1.1
  not JSON, http://  alnum[0]           1                0.007                0.006      0.9
  not JSON, http://  alnum[:11]+!       1                0.007                0.007      1.0
  not JSON, http://  bs[:11]+!          1                0.007                0.007      1.1
  GraphQL error      x                 16                0.064                0.063      1.0
  GraphQL error      \                 16                0.174                0.182      1.0
  GraphQL error      %                 16                0.063                0.052      0.8
  GraphQL error      &#                16                0.049                0.051      1.1
  GraphQL error      \u                16                0.138                0.114      0.8
  GraphQL error      alnum[0]          16                0.064                0.062      1.0
  GraphQL error      alnum[:11]+!      16                0.057                0.058      1.0
  GraphQL error      bs[:11]+!         16                0.162                0.161      1.0
  mistyped field     x                 16                0.078                0.080      1.0
  mistyped field     \                 16                0.360                0.457      1.3
  mistyped field     %                 16                0.065                0.067      1.0
  mistyped field     &#                16                0.069                0.091      1.3
  mistyped field     \u                16                0.357                0.280      0.8
  mistyped field     alnum[0]          16                0.076                0.085      1.1
  mistyped field     alnum[:11]+!      16                0.082                0.075      0.9
  mistyped field     bs[:11]+!         16                0.364                0.479      1.3
  not JSON           x                 16                0.050                0.042      0.8
  not JSON           \                 16                0.042                0.035      0.8
  not JSON           %                 16                0.041                0.040      1.0
  not JSON           &#                16                0.040                0.040      1.0
  not JSON           \u                16                0.038                0.034      0.9
  not JSON           alnum[0]          16                0.031                0.031      1.0
  not JSON           alnum[:11]+!      16                0.059                0.042      0.7
  not JSON           bs[:11]+!         16                0.033                0.036      1.1
  not JSON, http://  x                 16                0.040                0.035      0.9
  not JSON, http://  \                 16                0.035                0.033      1.0
  not JSON, http://  %                 16                0.031                0.045      1.5
  not JSON, http://  &#                16                0.033                0.045      1.4
  not JSON, http://  \u                16                0.037                0.048      1.3
  not JSON, http://  alnum[0]          16                0.039                0.032      0.8
  not JSON, http://  alnum[:11]+!      16                0.038                0.033      0.9
  not JSON, http://  bs[:11]+!         16                0.028                0.044      1.6
  GraphQL error      x                 64                0.243                0.170      0.7
  GraphQL error      \                 64                0.508                0.527      1.0
  GraphQL error      %                 64                0.224                0.171      0.8
  GraphQL error      &#                64                0.194                0.209      1.1
  GraphQL error      \u                64                0.417                0.546      1.3
  GraphQL error      alnum[0]          64                0.175                0.157      0.9
  GraphQL error      alnum[:11]+!      64                0.201                0.232      1.2
  GraphQL error      bs[:11]+!         64                0.628                0.635      1.0
  mistyped field     x                 64                0.304                0.309      1.0
  mistyped field     \                 64                1.777                1.580      0.9
  mistyped field     %                 64                0.303                0.311      1.0
  mistyped field     &#                64                0.298                0.280      0.9
  mistyped field     \u                64                1.039                1.014      1.0
  mistyped field     alnum[0]          64                0.213                0.232      1.1
  mistyped field     alnum[:11]+!      64                0.307                0.210      0.7
  mistyped field     bs[:11]+!         64                1.607                1.777      1.1
  not JSON           x                 64                0.163                0.130      0.8
  not JSON           \                 64                0.106                0.124      1.2
  not JSON           %                 64                0.096                0.108      1.1
  not JSON           &#                64                0.117                0.145      1.2
  not JSON           \u                64                0.161                0.105      0.6
  not JSON           alnum[0]          64                0.120                0.117      1.0
  not JSON           alnum[:11]+!      64                0.155                0.158      1.0
  not JSON           bs[:11]+!         64                0.163                0.150      0.9
  not JSON, http://  x                 64                0.154                0.122      0.8
  not JSON, http://  \                 64                0.105                0.153      1.5
  not JSON, http://  %                 64                0.156                0.092      0.6
  not JSON, http://  &#                64                0.116                0.136      1.2
  not JSON, http://  \u                64                0.132                0.164      1.2
  not JSON, http://  alnum[0]          64                0.098                0.146      1.5
  not JSON, http://  alnum[:11]+!      64                0.143                0.152      1.1
  not JSON, http://  bs[:11]+!         64                0.150                0.142      0.9

Long repeating keys, before redaction read a span of occurrences once (a head followed every
place of a span as a new start, up to the key's length), at --sizes 16 --timeout 20: the
alphanumeric key's seconds, and each key's time over it on the same reply ("> N": stopped at the
timeout):

  reply              fill  alnum s  bs16+16    x1024    x4096    %1024    %4096    ab512   ab2048
  GraphQL error      x       0.041      1.3     12.6    181.3      1.0      1.2      1.3      1.0
  GraphQL error      ab      0.040      1.0      1.3      1.3      1.3      1.0      7.2     95.4
  GraphQL error      %       0.055      0.7      0.9      0.8     12.1    165.3      0.7      1.0
  20 GraphQL errors  x       0.038      1.0    205.0   >525.9      1.0      1.0      1.0      1.0
  20 GraphQL errors  ab      0.036      0.9      1.0      1.3      1.0      0.9    107.9   >549.6
  20 GraphQL errors  %       0.035      1.0      1.1      1.2    257.7   >571.2      1.3      1.2
  mistyped field     x       0.057      1.0     25.6   >348.9      0.9      0.8      0.8      0.8
  mistyped field     ab      0.056      0.8      1.1      1.1      0.8      0.8     14.0    199.4
  mistyped field     %       0.065      0.8      0.8      0.7     28.1   >306.6      1.0      0.7
  not JSON           x       0.026      0.9     24.4    286.0      1.4      1.2      1.0      1.9
  not JSON           ab      0.028      0.9      1.1      1.3      1.3      1.0      9.7    134.2
  not JSON           %       0.029      0.9      0.9      1.3     23.3    315.7      0.8      0.9
  not JSON, http://  x       0.025      1.0     22.1    299.0      1.0      1.6      1.0      1.1
  not JSON, http://  ab      0.024      1.0      1.1      1.0      1.0      1.1     11.4    159.9
  not JSON, http://  %       0.028      0.9      1.1      1.1     21.5    322.4      0.8      0.8

After (the same run; on all nine fills at 16 MiB no ratio is above 1.9; at 1 MiB, where a call
takes 5 to 10 ms, up to 3.1, what a 4 KiB key costs to prepare for each text redacted):

  reply              fill  alnum s  bs16+16    x1024    x4096    %1024    %4096    ab512   ab2048
  GraphQL error      x       0.044      0.8      0.8      1.2      0.9      0.9      0.8      0.9
  GraphQL error      ab      0.038      1.0      1.1      1.1      1.0      1.0      1.3      1.0
  GraphQL error      %       0.043      1.3      1.3      1.0      0.9      1.0      1.0      1.1
  20 GraphQL errors  x       0.037      1.3      1.1      1.9      1.0      1.0      1.0      1.0
  20 GraphQL errors  ab      0.051      0.7      0.7      0.9      1.1      0.9      0.8      1.0
  20 GraphQL errors  %       0.035      1.5      1.0      1.4      1.4      1.2      1.1      1.1
  mistyped field     x       0.048      1.0      1.0      1.0      1.0      1.0      1.0      1.0
  mistyped field     ab      0.056      0.8      0.9      0.8      0.9      0.8      0.8      0.9
  mistyped field     %       0.045      1.6      1.4      1.1      1.0      1.1      1.1      1.5
  not JSON           x       0.023      1.1      1.1      1.3      1.1      1.1      1.1      1.1
  not JSON           ab      0.025      1.0      1.0      1.0      1.1      1.0      1.0      1.0
  not JSON           %       0.026      0.9      1.0      1.1      1.0      1.0      1.1      1.0
  not JSON, http://  x       0.027      1.0      1.0      1.0      1.0      1.4      1.0      1.1
  not JSON, http://  ab      0.026      1.0      1.0      0.9      0.9      1.0      1.0      1.4
  not JSON, http://  %       0.026      1.4      1.3      1.5      1.2      1.1      1.3      1.1

URL queries, which count only whole (each URL's query: the unit over and over to that many bytes,
"kv" being "k=v&"), before their occurrences were found by one pass over the text (each start was
followed to the query's length), at --sizes 16 --timeout 60 --fills 'x,ab,k=v&' --keys
'?x,?ab,?(k': the alphanumeric key's seconds, and each query's time over it on the same reply
("> N": stopped at the timeout):

  reply              fill  alnum s  x*1024   x*4096   ab*512  ab*2048  kv*256  kv*1024
  GraphQL error      x       0.094      5.0     41.4      0.8      0.6      0.8      0.8
  GraphQL error      ab      0.052      1.1      0.9      6.1     38.8      1.8      1.6
  GraphQL error      k=v&    0.074      0.8      1.1      0.9      1.1      3.2     32.3
  20 GraphQL errors  x       0.075     64.3   >796.9      0.5      0.6      0.5      0.5
  20 GraphQL errors  ab      0.037      1.2      1.2     60.1    769.0      1.7      1.2
  20 GraphQL errors  k=v&    0.059      0.9      0.6      0.6      0.8     31.2    389.0
  mistyped field     x       0.051     17.8    209.0      0.9      1.2      0.9      0.8
  mistyped field     ab      0.060      0.8      1.1      8.7     89.0      0.9      0.8
  mistyped field     k=v&    0.060      1.1      0.9      0.8      0.9      6.5     73.8
  not JSON           x       0.027     11.3    131.8      0.9      1.0      0.9      1.0
  not JSON           ab      0.022      1.1      1.1      7.2     81.6      1.1      1.2
  not JSON           k=v&    0.025      1.0      0.9      1.0      1.0      5.4     64.8
  not JSON, http://  x       0.026     11.5    138.6      1.0      0.9      0.9      1.0
  not JSON, http://  ab      0.024      1.1      1.1      6.8     72.0      1.1      1.1
  not JSON, http://  k=v&    0.025      1.0      1.0      1.4      1.4      5.2     58.3

After (the same run):

  reply              fill  alnum s  x*1024   x*4096   ab*512  ab*2048  kv*256  kv*1024
  GraphQL error      x       0.054      0.8      0.8      0.7      0.8      1.2      0.8
  GraphQL error      ab      0.051      1.4      0.9      0.8      1.4      1.6      0.9
  GraphQL error      k=v&    0.053      1.7      0.8      0.8      0.9      0.8      0.9
  20 GraphQL errors  x       0.040      1.0      1.9      1.0      1.2      1.9      1.2
  20 GraphQL errors  ab      0.047      0.8      1.0      1.0      2.3      1.0      1.8
  20 GraphQL errors  k=v&    0.054      1.1      0.9      0.7      0.8      0.9      1.2
  mistyped field     x       0.050      1.6      1.3      1.7      1.2      1.0      1.1
  mistyped field     ab      0.052      1.7      1.5      1.2      2.0      1.0      1.0
  mistyped field     k=v&    0.052      1.1      0.9      1.0      1.0      1.1      1.5
  not JSON           x       0.026      1.3      1.2      1.1      1.5      1.2      1.4
  not JSON           ab      0.032      0.8      1.6      1.3      0.9      0.8      1.1
  not JSON           k=v&    0.026      1.3      1.0      1.0      1.1      1.0      1.1
  not JSON, http://  x       0.030      0.9      1.6      1.0      1.6      1.1      0.9
  not JSON, http://  ab      0.028      1.8      1.2      1.0      1.2      1.0      1.1
  not JSON, http://  k=v&    0.028      1.0      1.1      1.7      1.2      0.9      1.2

On the other fills (backslashes, %, &#, \u, the key's first character) the 4,096-byte queries take
0.7x to 2.2x the alphanumeric key's time.

Queries that a text can read two ways at once, where each such place is searched on its own
(each URL's query: "%25" or "k=\\&" over and over to 1,024, 4,096 or 4,100 bytes), on the fill
of their own unit, at --timeout 300 --fills '%25,k=\\&' --keys '?(%25),?(k=' (seconds, and the
time over the alphanumeric key's on the same reply):

  reply              fill   MiB  alnum s   %25*341 (1 KiB)   %25*1365 (4 KiB)  k=\\&*820 (4 KiB)
  GraphQL error      %25     16    0.057                         5.497 (96.8)
  20 GraphQL errors  %25      4    0.016     7.874 (491.9)     86.298 (5391.5)
  20 GraphQL errors  %25     16    0.058     6.853 (117.5)     83.167 (1426.0)
  not JSON           %25     16    0.031                         5.808 (185.1)
  not JSON, http://  %25     16    0.029                         5.169 (178.5)
  GraphQL error      k=\\&   16    0.106                                             1.818 (17.1)
  20 GraphQL errors  k=\\&   16    0.090                                            27.396 (306.1)
  not JSON           k=\\&   16    0.041                                             1.852 (44.9)
  not JSON, http://  k=\\&   16    0.038                                             2.157 (56.6)

Each text is read for a bounded length (see redact_secrets_head), so the time does not grow with
the reply past that; it grew faster than the square of the query's length, and with the number
of texts quoted.

The GraphQL errors a reply lists are the failure's causes, which no message, log line or call-log
line shows: after they were redacted only when read, against the build before, at --sizes 4,16
--fills %25 --keys '?(%25)' --compare <the build before> --rounds 2 --timeout 300 (best of two
alternating rounds; queries of 511, 1,024, 2,047 and 4,096 bytes, "?" included):

  reply              MiB  key             before s   after s   after/before
  GraphQL error        4  alphanumeric       0.048     0.023      0.5
  GraphQL error        4  %25*170            0.223     0.018      0.08
  GraphQL error        4  %25*341            0.557     0.028      0.05
  GraphQL error        4  %25*682            2.054     0.019      0.009
  GraphQL error        4  %25*1365           6.388     0.015      0.002
  20 GraphQL errors    4  alphanumeric       0.012     0.014      1.2
  20 GraphQL errors    4  %25*170            2.507     0.024      0.010
  20 GraphQL errors    4  %25*341            7.130     0.013      0.002
  20 GraphQL errors    4  %25*682           26.693     0.013      0.0005
  20 GraphQL errors    4  %25*1365         105.304     0.024      0.0002
  not JSON             4  alphanumeric       0.015     0.010      0.7
  not JSON             4  %25*170            0.144     0.232      1.6
  not JSON             4  %25*341            0.578     0.624      1.1
  not JSON             4  %25*682            1.912     1.874      1.0
  not JSON             4  %25*1365           7.472     7.088      0.9
  not JSON, http://    4  alphanumeric       0.010     0.010      1.0
  not JSON, http://    4  %25*170            0.241     0.260      1.1
  not JSON, http://    4  %25*341            0.607     0.574      0.9
  not JSON, http://    4  %25*682            2.014     1.777      0.9
  not JSON, http://    4  %25*1365           6.834     7.157      1.0
  GraphQL error       16  alphanumeric       0.086     0.083      1.0
  GraphQL error       16  %25*170            0.298     0.038      0.13
  GraphQL error       16  %25*341            0.649     0.076      0.12
  GraphQL error       16  %25*682            1.861     0.053      0.03
  GraphQL error       16  %25*1365           5.876     0.057      0.010
  20 GraphQL errors   16  alphanumeric       0.054     0.068      1.3
  20 GraphQL errors   16  %25*170            2.288     0.046      0.02
  20 GraphQL errors   16  %25*341            8.275     0.055      0.007
  20 GraphQL errors   16  %25*682           24.112     0.045      0.002
  20 GraphQL errors   16  %25*1365          96.529     0.071      0.0007
  not JSON            16  alphanumeric       0.041     0.042      1.0
  not JSON            16  %25*170            0.228     0.282      1.2
  not JSON            16  %25*341            0.627     0.678      1.1
  not JSON            16  %25*682            2.050     1.878      0.9
  not JSON            16  %25*1365           6.773     6.254      0.9
  not JSON, http://   16  alphanumeric       0.078     0.081      1.0
  not JSON, http://   16  %25*170            0.370     0.295      0.8
  not JSON, http://   16  %25*341            0.664     0.903      1.4
  not JSON, http://   16  %25*682            2.343     2.334      1.0
  not JSON, http://   16  %25*1365           6.292     5.484      0.9

and on the fill k=\\& at 16 MiB with the query of 4,101 bytes of it ('?(k=', the same way):
one GraphQL error 2.321 s before, 0.136 s after (0.06); 20 of them 31.1 s, 0.085 s (0.003); a
mistyped field 5.5 s, 5.8 s (1.04); not JSON 2.29 s, 2.16 s (0.94), after http:// 2.55 s, 2.50 s
(0.98); the queries of k=v& within 0.56x to 1.24x of before.

A reply's errors now cost what an API key does, whatever the query; where a message quotes a text,
the time grows about as the square of the query's length, a little slower (2.2x to 4.0x each time
it doubles), and not with the reply's length.
"""
import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time
import urllib.parse

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "python"))
from provider_support import graphql_service  # noqa: E402  (the test service on a free port)
MIB = 1 << 20

TAIL = "Tok3nValue98"
# A key that begins with "?" is not an API key but the query of the service's URL, a secret that
# counts only whole.
KEYS = {
    "alphanumeric key": "Zq7Rk2Lm9Xw4Tb6Nc1Vd8Hf3Jp5Gs0Ya",
    "16 backslashes + 16": "\\" * 16 + "Kt4Wm8Qz2Rx6Bn1P",
    "x*1024+12": "x" * 1024 + TAIL,
    "x*4096+12": "x" * 4096 + TAIL,
    "%*1024+12": "%" * 1024 + TAIL,
    "%*4096+12": "%" * 4096 + TAIL,
    "ab*512+12": "ab" * 512 + TAIL,
    "ab*2048+12": "ab" * 2048 + TAIL,
    "?x*1024": "?" + "x" * 1024,
    "?x*4096": "?" + "x" * 4096,
    "?ab*512": "?" + "ab" * 512,
    "?ab*2048": "?" + "ab" * 2048,
    "?(k=v&)*256": "?" + "k=v&" * 256,
    "?(k=v&)*1024": "?" + "k=v&" * 1024,
    # Queries a text can read two ways at once: "%25" is one percent sign or three characters,
    # and a backslash next to another may or may not escape it.
    "?(%25)*170": "?" + "%25" * 170,
    "?(%25)*341": "?" + "%25" * 341,
    "?(%25)*682": "?" + "%25" * 682,
    "?(%25)*1365": "?" + "%25" * 1365,
    "?(k=\\\\&)*820": "?" + "k=\\\\&" * 820,
}

# name: the /shaped reply and what comes before the fill
REPLIES = {
    "GraphQL error": ("message", b""),
    "20 GraphQL errors": ("messages", b""),
    "mistyped field": ("decimals", b""),
    "not JSON": ("text", b""),
    "not JSON, http://": ("text", b"http://"),
}

# name: the fill; both keys meet the same replies. The backslash key's first character is the
# backslash fill.
ALNUM, BACKSLASHES = KEYS["alphanumeric key"], KEYS["16 backslashes + 16"]
FILLS = {
    "x": b"x",
    "ab": b"ab",
    "k=v&": b"k=v&",
    "%25": b"%25",
    "k=\\\\&": b"k=\\\\&",
    "\\": b"\\",
    "%": b"%",
    "&#": b"&#",
    "\\u": b"\\u",
    "alnum[0]": ALNUM[:1].encode(),
    "alnum[:11]+!": ALNUM.encode()[:11] + b"!",
    "bs[:11]+!": BACKSLASHES.encode()[:11] + b"!",
}

CHILD = r'''
import json, sys, time
sys.path.insert(0, sys.argv[1])
from orv_sdk import ledra
p = ledra.LedraDataProvider(sys.argv[2])
error = None
start = time.perf_counter()
try:
    p.token_info("Ethereum", "USDC")
except Exception as e:
    error = e
seconds = time.perf_counter() - start
text = "did not fail" if error is None else type(error).__name__ + ": " + str(error)
print(json.dumps({"seconds": seconds, "outcome": text[:200], "length": len(text)}))
'''


def timed_call(module_dir, directory, url, key, size, timeout):
    """Seconds of one failing call (None past the timeout) and what it raised."""
    directory = pathlib.Path(directory)
    settings = directory / "settings.toml"
    if key.startswith("?"):
        url, api_key = url + key, ""
    else:
        api_key = f"api-key = {json.dumps(key)}\n"
    settings.write_text(f"[proxy]\nurl = {json.dumps(url)}\n{api_key}"
                        f"max-reply-bytes = {4 * size + MIB}\nstall-timeout = 60\n")
    log = directory / "calls.log"
    env = {k: v for k, v in os.environ.items() if not k.startswith("LEDRA_")}
    env["LEDRA_LOG"] = str(log)
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(module_dir), str(settings)], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        out, err = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        child.kill()
        child.communicate()
        return None, "timeout"
    finally:
        log.unlink(missing_ok=True)
    if child.returncode != 0:
        return None, f"child failed ({child.returncode}): {err.strip()[-200:]}"
    r = json.loads(out)
    return r["seconds"], f"{r['outcome'][:80]!r} ({r['length']} chars)"


def pick(table, words):
    if not words:
        return list(table.items())
    chosen = [(k, v) for k, v in table.items() if any(w == k or w in k for w in words.split(","))]
    if not chosen:
        raise SystemExit(f"nothing matches {words!r} among {list(table)}")
    return chosen


def seconds(t, timeout):
    return f"> {timeout:g}" if t is None else f"{t:.3f}"


def ratio(base, t, timeout):
    """A key's time over the alphanumeric key's on the same reply."""
    if base is None and t is None:
        return "-"
    if t is None:
        return f"> {timeout / base:.1f}"
    if base is None:
        return f"< {t / timeout:.2f}"
    return f"{t / max(base, 1e-6):.1f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--module-dir", default=str(ROOT / "build" / "release" / "python"))
    parser.add_argument("--sizes", default="1,16,64", help="reply sizes in MiB, comma-separated (default 1,16,64)")
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds a call may take before it is stopped")
    parser.add_argument("--replies", help="comma-separated words that pick replies by name (e.g. error,http)")
    parser.add_argument("--fills", help="comma-separated names of fills (e.g. '\\,%%,alnum[0]')")
    parser.add_argument("--keys", help="comma-separated words that pick keys besides the alphanumeric one (e.g. x,ab)")
    parser.add_argument("--compare", metavar="MODULE_DIR",
                        help="a reference build's module: each call is timed with it and with --module-dir "
                             "in turn, --rounds times, and the best of each is printed with their ratio")
    parser.add_argument("--rounds", type=int, default=1, help="rounds of each call with --compare (default 1)")
    parser.add_argument("--verbose", action="store_true", help="print what each call raised")
    args = parser.parse_args()
    if args.compare:
        return compare(args)

    sizes = [float(s) for s in args.sizes.split(",")]
    replies = pick(REPLIES, args.replies)
    fills = [(k, v) for k, v in FILLS.items() if not args.fills or k in args.fills.split(",")]
    base = next(iter(KEYS))
    names = [base] + [k for k, _ in pick({k: v for k, v in KEYS.items() if k != base}, args.keys)]
    print(f"module {args.module_dir}, timeout {args.timeout:g} s per call; seconds per failing call, and each "
          f"key's over the {base}'s\n")
    header = (f"{'reply':18} {'fill':13} {'MiB':>4} {'alnum':>8} "
              + " ".join(f"{n:>22}" for n in names[1:]))
    print(header)
    print("-" * len(header))
    with graphql_service() as service, tempfile.TemporaryDirectory() as directory:
        for size_mib in sizes:
            size = int(size_mib * MIB)
            for reply, (shape, start) in replies:
                for fill_name, fill in fills:
                    times, notes = [], []
                    for name in names:
                        key = KEYS[name]
                        query = urllib.parse.urlencode({"shape": shape, "size": size, "fill": fill,
                                                        "start": start})
                        t, note = timed_call(args.module_dir, directory, f"{service}/shaped/{query}", key, size,
                                             args.timeout)
                        times.append(t)
                        notes.append(note)
                    cells = [f"{seconds(t, args.timeout)} ({ratio(times[0], t, args.timeout)})" for t in times[1:]]
                    print(f"{reply:18} {fill_name:13} {size_mib:>4g} {seconds(times[0], args.timeout):>8} "
                          + " ".join(f"{c:>22}" for c in cells), flush=True)
                    if args.verbose:
                        for name, note in zip(names, notes):
                            print(f"    {name}: {note}")


def compared(ref, this, timeout):
    """This build's time over the reference's, to three digits (a call may get hundreds of times
    faster)."""
    if ref is None or this is None:
        return ratio(ref, this, timeout)
    return f"{this / max(ref, 1e-6):.3g}"


def best(times):
    """The least of the times, or None when every call ran past the timeout."""
    done = [t for t in times if t is not None]
    return min(done) if done else None


def compare(args):
    """Each call with the reference module and with this one, alternating round by round, so that
    what else the machine does falls on both alike: the best of each and this one's over the
    reference's."""
    sizes = [float(s) for s in args.sizes.split(",")]
    replies = pick(REPLIES, args.replies)
    fills = [(k, v) for k, v in FILLS.items() if not args.fills or k in args.fills.split(",")]
    base = next(iter(KEYS))
    names = [base] + [k for k, _ in pick({k: v for k, v in KEYS.items() if k != base}, args.keys)]
    modules = {"reference": args.compare, "this": args.module_dir}
    print(f"reference {args.compare}, this {args.module_dir}, timeout {args.timeout:g} s per call, "
          f"best of {args.rounds} alternating rounds; seconds per failing call and this over the reference\n")
    header = f"{'reply':18} {'fill':6} {'MiB':>4} {'key':20} {'reference':>10} {'this':>10} {'ratio':>8}"
    print(header)
    print("-" * len(header))
    with graphql_service() as service, tempfile.TemporaryDirectory() as directory:
        for size_mib in sizes:
            size = int(size_mib * MIB)
            for reply, (shape, start) in replies:
                for fill_name, fill in fills:
                    query = urllib.parse.urlencode({"shape": shape, "size": size, "fill": fill, "start": start})
                    url = f"{service}/shaped/{query}"
                    for name in names:
                        times = {which: [] for which in modules}
                        for _ in range(args.rounds):
                            for which, module_dir in modules.items():
                                t, note = timed_call(module_dir, directory, url, KEYS[name], size, args.timeout)
                                times[which].append(t)
                                if args.verbose:
                                    print(f"    {which}: {note}")
                        ref, this = best(times["reference"]), best(times["this"])
                        print(f"{reply:18} {fill_name:6} {size_mib:>4g} {name:20} {seconds(ref, args.timeout):>10} "
                              f"{seconds(this, args.timeout):>10} {compared(ref, this, args.timeout):>8}", flush=True)


if __name__ == "__main__":
    main()
