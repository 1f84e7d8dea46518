; -----------------------------------------------------------------------------
;  ATTRIBUTE: 0 = Private/Public
;             1 = Private Only
;             2 = Public Only
;             3 = To All
;
;  BASETYPE : 0 = Hudson message base
;             1 = Squish message base
;             2 = *.Msg message base
;             3 = Jam message base
;
;  KIND     : 0 = Local
;             1 = NetMail
;             2 = EchoMail
;             3 = Pvt EchoMail
;
;  ALIAS    : 0 = Real-names only
;             1 = Free alias
;             2 = Fixed alias
;

; -----------------------------------------------------------------------------
  Number       : 1
  Description  : Main board
  Attribute    : 0
  BaseType     : 3
  Kind         : 0
  Path         : C:\MSGS\MAIN\
  Alias        : 0
  ReadLevel    : 10
  ReadFlags    : A-------------------------------
  WriteLevel   : 20
  WriteFlags   : AB------------------------------
  SysopLevel   : 100
  SysopFlags   : ABCDEFGHIJKLMNOPQRSTUVWXYZ123456
  OriginLine   : Tessarin test board, (1:234/5)
  Aka          : 0
  KillReceived : 30
  KillAll      : 60
  MaxMsg       : 500
  SysopName    : Sam Sysop
  ReplyBoard   : 0
  EchoTag      : 
  QWKTag       : 
  Group1       : 1
  Group2       : 0
  Group3       : 0
  Group4       : 0
  AllGroups    : YES


