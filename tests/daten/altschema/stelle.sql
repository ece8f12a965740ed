--
-- PostgreSQL database dump
--


-- Dumped from database version 15.18 (Debian 15.18-0+deb12u1)
-- Dumped by pg_dump version 15.18 (Debian 15.18-0+deb12u1)

SET statement_timeout = 0;
SET lock_timeout = 0;
SET idle_in_transaction_session_timeout = 0;
SET client_encoding = 'UTF8';
SET standard_conforming_strings = on;
SELECT pg_catalog.set_config('search_path', '', false);
SET check_function_bodies = false;
SET xmloption = content;
SET client_min_messages = warning;
SET row_security = off;

--
-- Name: protokoll_nur_ergaenzen(); Type: FUNCTION; Schema: public; Owner: -
--

CREATE FUNCTION public.protokoll_nur_ergaenzen() RETURNS trigger
    LANGUAGE plpgsql
    AS $$
BEGIN
  RAISE EXCEPTION 'das Protokoll wird nur ergänzt';
END
$$;


SET default_tablespace = '';

SET default_table_access_method = heap;

--
-- Name: auftrag; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.auftrag (
    kennung text NOT NULL,
    liste text NOT NULL,
    gruppen text NOT NULL,
    begonnen bigint NOT NULL,
    beendet bigint
);


--
-- Name: benutzer; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.benutzer (
    name text NOT NULL,
    recht text NOT NULL,
    passwort_hash text NOT NULL,
    erstellt bigint NOT NULL,
    gesperrt bigint
);


--
-- Name: geraet; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.geraet (
    kennung text NOT NULL,
    gruppe text NOT NULL,
    schluessel text NOT NULL,
    token_hash text NOT NULL,
    plattform text NOT NULL,
    version text NOT NULL,
    erstmals bigint NOT NULL,
    zuletzt bigint NOT NULL,
    gesperrt bigint,
    letzte_meldung bigint,
    dns_erfassung bigint,
    browser text DEFAULT '{}'::text NOT NULL,
    browser_eigen bigint DEFAULT 0 NOT NULL
);


--
-- Name: liste; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.liste (
    fingerabdruck text NOT NULL,
    version text NOT NULL,
    json text NOT NULL,
    dienste bigint NOT NULL,
    geladen bigint NOT NULL
);


--
-- Name: meldung; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.meldung (
    auftrag text NOT NULL,
    geraet text NOT NULL,
    stand bigint NOT NULL,
    installiert bigint NOT NULL,
    json text NOT NULL
);


--
-- Name: migration; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.migration (
    nummer bigint NOT NULL
);


--
-- Name: protokoll; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.protokoll (
    nummer bigint NOT NULL,
    zeitpunkt bigint NOT NULL,
    wer text NOT NULL,
    was text NOT NULL
);


--
-- Name: protokoll_nummer_seq; Type: SEQUENCE; Schema: public; Owner: -
--

ALTER TABLE public.protokoll ALTER COLUMN nummer ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public.protokoll_nummer_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);


--
-- Name: schluessel; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.schluessel (
    kennung text NOT NULL,
    gruppe text NOT NULL,
    hash text NOT NULL,
    erstellt bigint NOT NULL,
    gueltig_bis bigint,
    gesperrt_ab bigint,
    zuletzt_benutzt bigint,
    geraete bigint DEFAULT 0 NOT NULL,
    nachfolger text DEFAULT ''::text NOT NULL
);


--
-- Name: sitzung; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.sitzung (
    hash text NOT NULL,
    benutzer text NOT NULL,
    beginn bigint NOT NULL,
    zuletzt bigint NOT NULL
);


--
-- Name: zelle; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.zelle (
    auftrag text NOT NULL,
    woche text NOT NULL,
    gruppe text NOT NULL,
    dienst_id text NOT NULL,
    name text NOT NULL,
    geraete bigint NOT NULL,
    anfragen bigint NOT NULL,
    installiert bigint NOT NULL
);


--
-- Data for Name: auftrag; Type: TABLE DATA; Schema: public; Owner: -
--

COPY public.auftrag (kennung, liste, gruppen, begonnen, beendet) FROM stdin;
a-887856f71bd1f005593f9683	sha256:43f54009e0bb2ae01d6a963173c95f760cfd58f7ccdc6acfebc16f4f22139162	[]	1798984853	1798984853
a-766c734fb56cc9c80ca142e8	sha256:43f54009e0bb2ae01d6a963173c95f760cfd58f7ccdc6acfebc16f4f22139162	[]	1798984853	\N
\.


--
-- Data for Name: benutzer; Type: TABLE DATA; Schema: public; Owner: -
--

COPY public.benutzer (name, recht, passwort_hash, erstellt, gesperrt) FROM stdin;
anna	verwalter	$argon2id$v=19$m=65536,t=2,p=1$VpF3GH2KpvkYETOEpicOEw$jWtQkA07a7x05vB6lNG2RLqzcr9KmQ3SPoA11DZCTOY	1798984853	\N
\.


--
-- Data for Name: geraet; Type: TABLE DATA; Schema: public; Owner: -
--

COPY public.geraet (kennung, gruppe, schluessel, token_hash, plattform, version, erstmals, zuletzt, gesperrt, letzte_meldung, dns_erfassung, browser, browser_eigen) FROM stdin;
g-d0efa84a00ac51a127d77b84	C	k-1c43902387f5822d89b9b189	31fa271d2b14dcfaade5b31eec0812c28f443c2c35945148de6676feb7ffe8aa	windows	1.0.0	1798984853	1798984853	1798984853	1798984853	1	{"chrome":"windows","edge":"windows"}	0
g-6bdab46df007d81bbfaa17f9	A	k-1502b55d4720c1ce64b54929	882ffbb5a920a7b87ed96f49782d436df8251b21242d8d0b22394f3ed0cab9de	windows	1.0.0	1798984853	1798984853	\N	1798984853	1	{"chrome":"windows","edge":"windows"}	0
g-f80c3c28202dd6a90c0dd58c	A	k-1502b55d4720c1ce64b54929	db3a3d0057bb0b029c9c7946b569117d73c8e33eb9175b2b2612611a92d43fd5	windows	1.0.0	1798984853	1798984853	\N	1798984853	1	{"chrome":"eigen","edge":"windows"}	1
g-0768b579d7ae8c6bdff6a3ae	A	k-1502b55d4720c1ce64b54929	a5a2c489aedf058d67b910ddac93bdbb7fd3e3a3f3345ba51468d96401ef905d	windows	1.0.0	1798984853	1798984853	\N	1798984853	1	{"chrome":"windows","edge":"windows"}	0
g-0c9f7ddc4c69b7a35b809d8d	A	k-1502b55d4720c1ce64b54929	f033f029f5f9db9cd435d419749c3a5641809064a0873d37dd829d4ebbf61cbc	windows	1.0.0	1798984853	1798984853	\N	1798984853	1	{"chrome":"eigen","edge":"windows"}	1
g-5df906353be10af405842d46	A	k-1502b55d4720c1ce64b54929	fc18d429a2d100fb980ab311f1bbed68c5dd5daf171c5b36440dc3b40f730a55	windows	1.0.0	1798984853	1798984853	\N	1798984853	1	{"chrome":"windows","edge":"windows"}	0
g-81097faa5b1c5e5201176e95	B	k-a87ce33a1ea9d20412b8ff57	e6e9c2fd2d8268a3b08672eeaf181f3faa36788d00f405e3487d1ebb612e57d4	windows	1.0.0	1798984853	1798984853	\N	1798984853	1	{"chrome":"eigen","edge":"windows"}	1
g-227fb4b4b8bcd867cc6f56de	B	k-a87ce33a1ea9d20412b8ff57	4092cdf2067fce0089761698d9f8a97186d679555564bc6c56893a11acbf5724	windows	1.0.0	1798984853	1798984853	\N	1798984853	1	{"chrome":"windows","edge":"windows"}	0
g-e9c35f6631a0dfb1cf3de84f	B	k-a87ce33a1ea9d20412b8ff57	6ccb485a8e8dae93bbfc763f760fe3e18fb4aed6cd25388bd1e2f9aa9f4bbae0	windows	1.0.0	1798984853	1798984853	\N	1798984853	1	{"chrome":"eigen","edge":"windows"}	1
g-1d3da83a129798878a390611	B	k-a87ce33a1ea9d20412b8ff57	997c58bee9fdd422ee3ede28025690d779d1048a2d1a32c0bea848ce6db8584f	windows	1.0.0	1798984853	1798984853	\N	1798984853	1	{"chrome":"windows","edge":"windows"}	0
g-b8a35329fb011a8598904db7	C	k-1c43902387f5822d89b9b189	6cf6aa1e40c7d40b8f26ca1db9e828b1e90ee9f5a4c464fdc4c9a33ad0fdbae4	windows	1.0.0	1798984853	1798984853	\N	1798984853	1	{"chrome":"eigen","edge":"windows"}	1
\.


--
-- Data for Name: liste; Type: TABLE DATA; Schema: public; Owner: -
--

COPY public.liste (fingerabdruck, version, json, dienste, geladen) FROM stdin;
sha256:43f54009e0bb2ae01d6a963173c95f760cfd58f7ccdc6acfebc16f4f22139162	2026.12-1	{"version":"2026.12-1","fingerabdruck":"sha256:43f54009e0bb2ae01d6a963173c95f760cfd58f7ccdc6acfebc16f4f22139162","dienste":[{"id":"chatgpt","name":"ChatGPT","domains":["chatgpt.com","*.chatgpt.com","chat.openai.com","openai.com","*.openai.com","oaiusercontent.com","*.oaiusercontent.com"],"programme":["ChatGPT.exe"]},{"id":"openai-api","name":"OpenAI API","domains":["api.openai.com"],"programme":[]},{"id":"claude","name":"Claude","domains":["claude.ai","*.claude.ai","anthropic.com","*.anthropic.com"],"programme":["claude.exe"]},{"id":"gemini","name":"Google Gemini","domains":["gemini.google.com","aistudio.google.com","generativelanguage.googleapis.com","notebooklm.google.com"],"programme":[]},{"id":"copilot","name":"Microsoft Copilot","domains":["copilot.microsoft.com","*.copilot.microsoft.com","copilot.cloud.microsoft","sydney.bing.com"],"programme":["Copilot.exe"]},{"id":"github-copilot","name":"GitHub Copilot","domains":["githubcopilot.com","*.githubcopilot.com","copilot-proxy.githubusercontent.com"],"programme":[]},{"id":"perplexity","name":"Perplexity","domains":["perplexity.ai","*.perplexity.ai"],"programme":["Perplexity.exe"]},{"id":"mistral","name":"Mistral Le Chat","domains":["mistral.ai","*.mistral.ai"],"programme":[]},{"id":"deepseek","name":"DeepSeek","domains":["deepseek.com","*.deepseek.com"],"programme":[]},{"id":"grok","name":"Grok","domains":["grok.com","*.grok.com","x.ai","*.x.ai"],"programme":[]},{"id":"meta-ai","name":"Meta AI","domains":["meta.ai","*.meta.ai"],"programme":[]},{"id":"poe","name":"Poe","domains":["poe.com","*.poe.com"],"programme":["Poe.exe"]},{"id":"character-ai","name":"Character.AI","domains":["character.ai","*.character.ai"],"programme":[]},{"id":"huggingface","name":"Hugging Face","domains":["huggingface.co","*.huggingface.co","hf.co"],"programme":[]},{"id":"cursor","name":"Cursor","domains":["cursor.com","*.cursor.com","cursor.sh","*.cursor.sh"],"programme":["Cursor.exe"]},{"id":"windsurf","name":"Windsurf","domains":["windsurf.com","*.windsurf.com","codeium.com","*.codeium.com"],"programme":["Windsurf.exe"]},{"id":"ollama","name":"Ollama","domains":["ollama.com","*.ollama.com","ollama.ai","*.ollama.ai"],"programme":["ollama.exe","ollama app.exe"]},{"id":"lm-studio","name":"LM Studio","domains":["lmstudio.ai","*.lmstudio.ai"],"programme":["LM Studio.exe"]},{"id":"deepl","name":"DeepL","domains":["deepl.com","*.deepl.com"],"programme":["DeepL.exe"]}]}	19	1798984852
\.


--
-- Data for Name: meldung; Type: TABLE DATA; Schema: public; Owner: -
--

COPY public.meldung (auftrag, geraet, stand, installiert, json) FROM stdin;
a-766c734fb56cc9c80ca142e8	g-6bdab46df007d81bbfaa17f9	100	1	{"chatgpt":{"n":"chatgpt","a":5,"i":true,"w":{"2026-W51":3,"2026-W52":2}},"claude":{"n":"claude","a":0,"i":true,"w":{}},"gemini":{"n":"gemini","a":7,"i":false,"w":{"2026-W52":7}}}
a-766c734fb56cc9c80ca142e8	g-f80c3c28202dd6a90c0dd58c	101	1	{"chatgpt":{"n":"chatgpt","a":6,"i":false,"w":{"2026-W51":4,"2026-W52":2}},"claude":{"n":"claude","a":2,"i":true,"w":{"2026-W51":2}},"gemini":{"n":"gemini","a":7,"i":false,"w":{"2026-W52":7}}}
a-766c734fb56cc9c80ca142e8	g-0768b579d7ae8c6bdff6a3ae	102	1	{"chatgpt":{"n":"chatgpt","a":7,"i":false,"w":{"2026-W51":5,"2026-W52":2}},"claude":{"n":"claude","a":4,"i":true,"w":{"2026-W51":4}},"gemini":{"n":"gemini","a":7,"i":false,"w":{"2026-W52":7}}}
a-766c734fb56cc9c80ca142e8	g-0c9f7ddc4c69b7a35b809d8d	103	1	{"chatgpt":{"n":"chatgpt","a":8,"i":true,"w":{"2026-W51":6,"2026-W52":2}},"claude":{"n":"claude","a":6,"i":true,"w":{"2026-W51":6}},"gemini":{"n":"gemini","a":7,"i":false,"w":{"2026-W52":7}}}
a-766c734fb56cc9c80ca142e8	g-5df906353be10af405842d46	104	0	{"chatgpt":{"n":"chatgpt","a":9,"i":false,"w":{"2026-W51":7,"2026-W52":2}},"claude":{"n":"claude","a":8,"i":false,"w":{"2026-W51":8}},"gemini":{"n":"gemini","a":7,"i":false,"w":{"2026-W52":7}}}
a-766c734fb56cc9c80ca142e8	g-81097faa5b1c5e5201176e95	105	0	{"chatgpt":{"n":"chatgpt","a":10,"i":false,"w":{"2026-W51":8,"2026-W52":2}},"claude":{"n":"claude","a":10,"i":false,"w":{"2026-W51":10}},"gemini":{"n":"gemini","a":7,"i":false,"w":{"2026-W52":7}}}
a-766c734fb56cc9c80ca142e8	g-227fb4b4b8bcd867cc6f56de	106	1	{"chatgpt":{"n":"chatgpt","a":11,"i":true,"w":{"2026-W51":9,"2026-W52":2}},"claude":{"n":"claude","a":12,"i":false,"w":{"2026-W51":12}},"gemini":{"n":"gemini","a":7,"i":false,"w":{"2026-W52":7}}}
a-766c734fb56cc9c80ca142e8	g-e9c35f6631a0dfb1cf3de84f	107	0	{"chatgpt":{"n":"chatgpt","a":12,"i":false,"w":{"2026-W51":10,"2026-W52":2}},"claude":{"n":"claude","a":14,"i":false,"w":{"2026-W51":14}},"gemini":{"n":"gemini","a":7,"i":false,"w":{"2026-W52":7}}}
a-766c734fb56cc9c80ca142e8	g-1d3da83a129798878a390611	108	0	{"chatgpt":{"n":"chatgpt","a":13,"i":false,"w":{"2026-W51":11,"2026-W52":2}},"claude":{"n":"claude","a":16,"i":false,"w":{"2026-W51":16}},"gemini":{"n":"gemini","a":7,"i":false,"w":{"2026-W52":7}}}
a-766c734fb56cc9c80ca142e8	g-b8a35329fb011a8598904db7	109	1	{"chatgpt":{"n":"chatgpt","a":14,"i":true,"w":{"2026-W51":12,"2026-W52":2}},"claude":{"n":"claude","a":18,"i":false,"w":{"2026-W51":18}},"gemini":{"n":"gemini","a":7,"i":false,"w":{"2026-W52":7}}}
a-766c734fb56cc9c80ca142e8	g-d0efa84a00ac51a127d77b84	110	0	{"chatgpt":{"n":"chatgpt","a":15,"i":false,"w":{"2026-W51":13,"2026-W52":2}},"claude":{"n":"claude","a":20,"i":false,"w":{"2026-W51":20}},"gemini":{"n":"gemini","a":7,"i":false,"w":{"2026-W52":7}}}
\.


--
-- Data for Name: migration; Type: TABLE DATA; Schema: public; Owner: -
--

COPY public.migration (nummer) FROM stdin;
1
\.


--
-- Data for Name: protokoll; Type: TABLE DATA; Schema: public; Owner: -
--

COPY public.protokoll (nummer, zeitpunkt, wer, was) FROM stdin;
1	1798984852	kommandozeile	KI-Liste sha256:43f54009e0bb2ae01d6a963173c95f760cfd58f7ccdc6acfebc16f4f22139162 geladen (Version "2026.12-1", 19 Dienste)
2	1798984852	kommandozeile	Schlüssel k-1502b55d4720c1ce64b54929 für Gruppe "A" angelegt
3	1798984852	kommandozeile	Schlüssel k-a87ce33a1ea9d20412b8ff57 für Gruppe "B" angelegt
4	1798984852	kommandozeile	Schlüssel k-1c43902387f5822d89b9b189 für Gruppe "C" angelegt
5	1798984853	kommandozeile	Benutzer „anna“ als Verwalter angelegt
6	1798984853	agent	Gerät g-6bdab46df007d81bbfaa17f9 mit Schlüssel k-1502b55d4720c1ce64b54929 angemeldet (Gruppe "A", "windows" "1.0.0")
7	1798984853	agent	Gerät g-f80c3c28202dd6a90c0dd58c mit Schlüssel k-1502b55d4720c1ce64b54929 angemeldet (Gruppe "A", "windows" "1.0.1")
8	1798984853	agent	Gerät g-0768b579d7ae8c6bdff6a3ae mit Schlüssel k-1502b55d4720c1ce64b54929 angemeldet (Gruppe "A", "windows" "1.0.2")
9	1798984853	agent	Gerät g-0c9f7ddc4c69b7a35b809d8d mit Schlüssel k-1502b55d4720c1ce64b54929 angemeldet (Gruppe "A", "windows" "1.0.3")
10	1798984853	agent	Gerät g-5df906353be10af405842d46 mit Schlüssel k-1502b55d4720c1ce64b54929 angemeldet (Gruppe "A", "windows" "1.0.4")
11	1798984853	agent	Gerät g-81097faa5b1c5e5201176e95 mit Schlüssel k-a87ce33a1ea9d20412b8ff57 angemeldet (Gruppe "B", "windows" "1.0.5")
12	1798984853	agent	Gerät g-227fb4b4b8bcd867cc6f56de mit Schlüssel k-a87ce33a1ea9d20412b8ff57 angemeldet (Gruppe "B", "windows" "1.0.6")
13	1798984853	agent	Gerät g-e9c35f6631a0dfb1cf3de84f mit Schlüssel k-a87ce33a1ea9d20412b8ff57 angemeldet (Gruppe "B", "windows" "1.0.7")
14	1798984853	agent	Gerät g-1d3da83a129798878a390611 mit Schlüssel k-a87ce33a1ea9d20412b8ff57 angemeldet (Gruppe "B", "windows" "1.0.8")
15	1798984853	agent	Gerät g-b8a35329fb011a8598904db7 mit Schlüssel k-1c43902387f5822d89b9b189 angemeldet (Gruppe "C", "windows" "1.0.9")
16	1798984853	agent	Gerät g-d0efa84a00ac51a127d77b84 mit Schlüssel k-1c43902387f5822d89b9b189 angemeldet (Gruppe "C", "windows" "1.0.10")
17	1798984853	kommandozeile	Auftrag a-887856f71bd1f005593f9683 gestartet mit KI-Liste sha256:43f54009e0bb2ae01d6a963173c95f760cfd58f7ccdc6acfebc16f4f22139162 für alle Geräte
18	1798984853	kommandozeile	Auftrag a-887856f71bd1f005593f9683 beendet; die Zählungen der Geräte sind gelöscht
19	1798984853	kommandozeile	Auftrag a-766c734fb56cc9c80ca142e8 gestartet mit KI-Liste sha256:43f54009e0bb2ae01d6a963173c95f760cfd58f7ccdc6acfebc16f4f22139162 für alle Geräte
20	1798984853	kommandozeile	Gerät g-d0efa84a00ac51a127d77b84 gesperrt
21	1798984853	kommandozeile	Export des Auftrags a-887856f71bd1f005593f9683 als json
22	1798984853	kommandozeile	Export des Auftrags a-766c734fb56cc9c80ca142e8 als json
\.


--
-- Data for Name: schluessel; Type: TABLE DATA; Schema: public; Owner: -
--

COPY public.schluessel (kennung, gruppe, hash, erstellt, gueltig_bis, gesperrt_ab, zuletzt_benutzt, geraete, nachfolger) FROM stdin;
k-1502b55d4720c1ce64b54929	A	7920fdee805b2d60029bdbcb8ae4912eda71c133c8e0a6d798921de6edf8097a	1798984852	\N	\N	1798984853	5	
k-a87ce33a1ea9d20412b8ff57	B	61f4798d0f7e88d10c7c7ab6b96662c3e8653637fa97748214f81c363d43deac	1798984852	\N	\N	1798984853	4	
k-1c43902387f5822d89b9b189	C	511e571c12a7d70d713215f5ea7f86dbb84567a58c688ea3a154a22d7872dc5c	1798984852	\N	\N	1798984853	2	
\.


--
-- Data for Name: sitzung; Type: TABLE DATA; Schema: public; Owner: -
--

COPY public.sitzung (hash, benutzer, beginn, zuletzt) FROM stdin;
\.


--
-- Data for Name: zelle; Type: TABLE DATA; Schema: public; Owner: -
--

COPY public.zelle (auftrag, woche, gruppe, dienst_id, name, geraete, anfragen, installiert) FROM stdin;
a-887856f71bd1f005593f9683		C	gemini	gemini	2	14	0
a-887856f71bd1f005593f9683	2026-W49	C	chatgpt	chatgpt	2	25	0
a-887856f71bd1f005593f9683	2026-W49	C	claude	claude	2	38	0
a-887856f71bd1f005593f9683	2026-W52	C	chatgpt	chatgpt	2	2	0
a-887856f71bd1f005593f9683	2026-W52	C	gemini	gemini	2	14	0
a-887856f71bd1f005593f9683		A	chatgpt	chatgpt	5	30	2
a-887856f71bd1f005593f9683		A	claude	claude	4	20	4
a-887856f71bd1f005593f9683		A	gemini	gemini	5	35	0
a-887856f71bd1f005593f9683	2026-W49	A	chatgpt	chatgpt	5	25	0
a-887856f71bd1f005593f9683	2026-W49	A	claude	claude	4	20	0
a-887856f71bd1f005593f9683	2026-W52	A	chatgpt	chatgpt	5	5	0
a-887856f71bd1f005593f9683	2026-W52	A	gemini	gemini	5	35	0
a-766c734fb56cc9c80ca142e8		B	chatgpt	chatgpt	4	46	1
a-766c734fb56cc9c80ca142e8		B	claude	claude	4	52	0
a-766c734fb56cc9c80ca142e8		B	gemini	gemini	4	28	0
a-766c734fb56cc9c80ca142e8	2026-W51	B	chatgpt	chatgpt	4	38	0
a-766c734fb56cc9c80ca142e8	2026-W51	B	claude	claude	4	52	0
a-766c734fb56cc9c80ca142e8	2026-W52	B	chatgpt	chatgpt	4	8	0
a-766c734fb56cc9c80ca142e8	2026-W52	B	gemini	gemini	4	28	0
a-766c734fb56cc9c80ca142e8		A	chatgpt	chatgpt	5	35	2
a-766c734fb56cc9c80ca142e8		A	claude	claude	4	20	4
a-887856f71bd1f005593f9683		B	chatgpt	chatgpt	4	42	1
a-887856f71bd1f005593f9683		B	claude	claude	4	52	0
a-887856f71bd1f005593f9683		B	gemini	gemini	4	28	0
a-887856f71bd1f005593f9683	2026-W49	B	chatgpt	chatgpt	4	38	0
a-887856f71bd1f005593f9683	2026-W49	B	claude	claude	4	52	0
a-887856f71bd1f005593f9683	2026-W52	B	chatgpt	chatgpt	4	4	0
a-887856f71bd1f005593f9683	2026-W52	B	gemini	gemini	4	28	0
a-887856f71bd1f005593f9683		C	chatgpt	chatgpt	2	27	1
a-887856f71bd1f005593f9683		C	claude	claude	2	38	0
a-766c734fb56cc9c80ca142e8		A	gemini	gemini	5	35	0
a-766c734fb56cc9c80ca142e8	2026-W51	A	chatgpt	chatgpt	5	25	0
a-766c734fb56cc9c80ca142e8	2026-W51	A	claude	claude	4	20	0
a-766c734fb56cc9c80ca142e8	2026-W52	A	chatgpt	chatgpt	5	10	0
a-766c734fb56cc9c80ca142e8	2026-W52	A	gemini	gemini	5	35	0
a-766c734fb56cc9c80ca142e8		C	chatgpt	chatgpt	2	29	1
a-766c734fb56cc9c80ca142e8		C	claude	claude	2	38	0
a-766c734fb56cc9c80ca142e8		C	gemini	gemini	2	14	0
a-766c734fb56cc9c80ca142e8	2026-W51	C	chatgpt	chatgpt	2	25	0
a-766c734fb56cc9c80ca142e8	2026-W51	C	claude	claude	2	38	0
a-766c734fb56cc9c80ca142e8	2026-W52	C	chatgpt	chatgpt	2	4	0
a-766c734fb56cc9c80ca142e8	2026-W52	C	gemini	gemini	2	14	0
\.


--
-- Name: protokoll_nummer_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.protokoll_nummer_seq', 22, true);


--
-- Name: auftrag auftrag_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.auftrag
    ADD CONSTRAINT auftrag_pkey PRIMARY KEY (kennung);


--
-- Name: benutzer benutzer_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.benutzer
    ADD CONSTRAINT benutzer_pkey PRIMARY KEY (name);


--
-- Name: geraet geraet_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.geraet
    ADD CONSTRAINT geraet_pkey PRIMARY KEY (kennung);


--
-- Name: geraet geraet_token_hash_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.geraet
    ADD CONSTRAINT geraet_token_hash_key UNIQUE (token_hash);


--
-- Name: liste liste_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.liste
    ADD CONSTRAINT liste_pkey PRIMARY KEY (fingerabdruck);


--
-- Name: meldung meldung_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.meldung
    ADD CONSTRAINT meldung_pkey PRIMARY KEY (auftrag, geraet);


--
-- Name: migration migration_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.migration
    ADD CONSTRAINT migration_pkey PRIMARY KEY (nummer);


--
-- Name: protokoll protokoll_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.protokoll
    ADD CONSTRAINT protokoll_pkey PRIMARY KEY (nummer);


--
-- Name: schluessel schluessel_hash_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.schluessel
    ADD CONSTRAINT schluessel_hash_key UNIQUE (hash);


--
-- Name: schluessel schluessel_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.schluessel
    ADD CONSTRAINT schluessel_pkey PRIMARY KEY (kennung);


--
-- Name: sitzung sitzung_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sitzung
    ADD CONSTRAINT sitzung_pkey PRIMARY KEY (hash);


--
-- Name: zelle zelle_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.zelle
    ADD CONSTRAINT zelle_pkey PRIMARY KEY (auftrag, woche, gruppe, dienst_id);


--
-- Name: auftrag_hoechstens_ein_aktiver; Type: INDEX; Schema: public; Owner: -
--

CREATE UNIQUE INDEX auftrag_hoechstens_ein_aktiver ON public.auftrag USING btree (((beendet IS NULL))) WHERE (beendet IS NULL);


--
-- Name: geraet_schluessel; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX geraet_schluessel ON public.geraet USING btree (schluessel);


--
-- Name: geraet_zuletzt; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX geraet_zuletzt ON public.geraet USING btree (zuletzt);


--
-- Name: meldung_geraet; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX meldung_geraet ON public.meldung USING btree (geraet);


--
-- Name: sitzung_benutzer; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX sitzung_benutzer ON public.sitzung USING btree (benutzer);


--
-- Name: zelle_woche; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX zelle_woche ON public.zelle USING btree (woche);


--
-- Name: protokoll protokoll_nie_aendern; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER protokoll_nie_aendern BEFORE DELETE OR UPDATE ON public.protokoll FOR EACH ROW EXECUTE FUNCTION public.protokoll_nur_ergaenzen();


--
-- Name: protokoll protokoll_nie_leeren; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER protokoll_nie_leeren BEFORE TRUNCATE ON public.protokoll FOR EACH STATEMENT EXECUTE FUNCTION public.protokoll_nur_ergaenzen();


--
-- Name: auftrag auftrag_liste_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.auftrag
    ADD CONSTRAINT auftrag_liste_fkey FOREIGN KEY (liste) REFERENCES public.liste(fingerabdruck);


--
-- Name: geraet geraet_schluessel_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.geraet
    ADD CONSTRAINT geraet_schluessel_fkey FOREIGN KEY (schluessel) REFERENCES public.schluessel(kennung);


--
-- Name: meldung meldung_auftrag_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.meldung
    ADD CONSTRAINT meldung_auftrag_fkey FOREIGN KEY (auftrag) REFERENCES public.auftrag(kennung);


--
-- Name: meldung meldung_geraet_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.meldung
    ADD CONSTRAINT meldung_geraet_fkey FOREIGN KEY (geraet) REFERENCES public.geraet(kennung) ON DELETE CASCADE;


--
-- Name: sitzung sitzung_benutzer_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sitzung
    ADD CONSTRAINT sitzung_benutzer_fkey FOREIGN KEY (benutzer) REFERENCES public.benutzer(name) ON DELETE CASCADE;


--
-- Name: zelle zelle_auftrag_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.zelle
    ADD CONSTRAINT zelle_auftrag_fkey FOREIGN KEY (auftrag) REFERENCES public.auftrag(kennung);


--
-- PostgreSQL database dump complete
--


